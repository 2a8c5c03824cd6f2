// The route and DNS steps run for real through the Linux stand-ins, inside
// private network and mount namespaces: routes appear and vanish in the
// routing table, /etc/resolv.conf is switched and restored byte for byte.
#include "dns/dns.hpp"
#include "host/host_tools.hpp"
#include "quillvane/testing/private_host.hpp"
#include "host/routes.hpp"
#include "host/smart.hpp"

#include <quillvane/build_config.hpp>
#include <quillvane/testing/netns.hpp>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  for (const auto& a : args) argv.push_back(a);
  auto r = quillvane::testing::run_command(argv);
  EXPECT_TRUE(r.ok()) << r.output;
  return r.output;
}

// One private host: a veth pair, the "a" end with the default route through
// 10.77.0.1, the "b" end standing in for the tunnel interface, and its own
// /etc/resolv.conf.
class HostChangesE2eTest : public ::testing::Test {
 protected:
  static constexpr const char* kResolvConf =
      "# private resolver set-up of the test\nsearch example.test\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n"
      "options ndots:1\n";

  void SetUp() override {
    QV_SKIP_WITHOUT_PRIVATE_HOST();
    const std::string id = std::to_string(::getpid());
    uplink_ = "qvu" + id;
    tunnel_ = "qvt" + id;
    static bool network_made = false;
    if (!network_made) {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", uplink_, "type", "veth", "peer", "name", tunnel_});
      ip({"link", "set", uplink_, "up"});
      ip({"link", "set", tunnel_, "up"});
      ip({"addr", "add", "10.77.0.2/24", "dev", uplink_});
      ip({"route", "add", "default", "via", "10.77.0.1"});
      resolv_ = fs::temp_directory_path() / ("qv-resolv-" + id);
      std::ofstream(resolv_, std::ios::binary) << kResolvConf;
      if (auto why = quillvane::testing::bind_over(resolv_.string(), "/etc/resolv.conf")) FAIL() << *why;
      network_made = true;
    }
    tools_ = make_system_host_tools(io_);
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / ("qv-resolv-" + std::to_string(::getpid())), ec);
  }

  asio::io_context io_;
  std::unique_ptr<HostTools> tools_;
  std::string uplink_, tunnel_;
  inline static fs::path resolv_;
};

TEST_F(HostChangesE2eTest, RoutesAppearAndVanish) {
  const std::string before = ip({"-4", "route", "show"});
  auto gateway = routes::get_default_gateway(*tools_);
  ASSERT_TRUE(gateway) << gateway.error().message();
  EXPECT_EQ(*gateway, "10.77.0.1");

  ASSERT_TRUE(routes::add_tunnel_routes(*tools_, "203.0.113.7", *gateway, tunnel_));
  const std::string during = ip({"-4", "route", "show"});
  EXPECT_THAT(during, HasSubstr("203.0.113.7 via 10.77.0.1 dev " + uplink_));
  EXPECT_THAT(during, HasSubstr("0.0.0.0/1 dev " + tunnel_));
  EXPECT_THAT(during, HasSubstr("128.0.0.0/1 dev " + tunnel_));

  // A second add of the same route fails like the macOS tool: non-zero exit.
  auto again = routes::run_route(*tools_, {"add", "203.0.113.7", *gateway});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), R"(route ["add", "203.0.113.7", "10.77.0.1"] 返回非零退出码)");

  routes::delete_tunnel_routes(*tools_, "203.0.113.7", tunnel_);
  EXPECT_EQ(ip({"-4", "route", "show"}), before);

  // Deleting what is gone fails, and the teardown still ends.
  EXPECT_FALSE(routes::run_route(*tools_, {"delete", "203.0.113.7"}));
}

// A multipath default route (as a host with two uplinks has): its first
// nexthop is the gateway and the interface whose DNS is switched.
TEST_F(HostChangesE2eTest, MultipathDefaultRouteGivesItsFirstNexthop) {
  ip({"route", "replace", "default", "nexthop", "via", "10.77.0.1", "dev", uplink_, "nexthop", "dev", tunnel_});
  auto gateway = routes::get_default_gateway(*tools_);
  auto guard = DnsGuard::apply_with_servers(*tools_, {"127.0.0.1"}, "label");
  const std::string service = guard ? guard->service : guard.error().message();
  if (guard) std::move(*guard).restore(*tools_);
  ip({"route", "replace", "default", "via", "10.77.0.1", "dev", uplink_});
  ASSERT_TRUE(gateway) << gateway.error().message();
  EXPECT_EQ(*gateway, "10.77.0.1");
  EXPECT_EQ(service, uplink_);
  EXPECT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
}

TEST_F(HostChangesE2eTest, ResolvConfSwitchedAndRestoredByteForByte) {
  ASSERT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
  for (const std::vector<std::string>& servers :
       {std::vector<std::string>{"127.0.0.1"}, std::vector<std::string>{"8.8.8.8", "1.1.1.1"}}) {
    auto guard = DnsGuard::apply_with_servers(*tools_, servers, "label");
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->service, uplink_);
    EXPECT_EQ(guard->previous, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
    // The replaced lines stay, commented out in place, for the restore.
    std::string expected = "# private resolver set-up of the test\nsearch example.test\n";
    for (const auto& s : servers) expected += "nameserver " + s + "\n";
    expected += "# networksetup replaced: nameserver 192.0.2.53\n# networksetup replaced: nameserver 192.0.2.54\n";
    expected += "options ndots:1\n";
    EXPECT_EQ(read_file("/etc/resolv.conf"), expected);
    std::move(*guard).restore(*tools_);
    EXPECT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
  }
}

// Whatever limits the caller left (no file may grow) and signals it ignored,
// the switch leaves the old file whole and fails with its error.
TEST_F(HostChangesE2eTest, SwitchThatCannotWriteLeavesTheFileWholeAndFails) {
  ASSERT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
  const auto ran = quillvane::testing::run_command({"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\"",
                                                     "/usr/bin/prlimit", "--fsize=0:0", build::kNetworksetupPath,
                                                     "-setdnsservers", uplink_, "127.0.0.1"});
  EXPECT_NE(ran.status, 0) << ran.output;
  EXPECT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
  std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << kResolvConf;
}

TEST_F(HostChangesE2eTest, NoServersMeansEmptyOnRestore) {
  const std::string no_servers = "search example.test\n";
  {
    std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << no_servers;
  }
  auto guard = DnsGuard::apply_with_servers(*tools_, {"127.0.0.1"}, "label");
  ASSERT_TRUE(guard) << guard.error().message();
  EXPECT_TRUE(guard->previous.empty());
  EXPECT_EQ(read_file("/etc/resolv.conf"), no_servers + "nameserver 127.0.0.1\n");
  std::move(*guard).restore(*tools_);
  EXPECT_EQ(read_file("/etc/resolv.conf"), no_servers);
  std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << kResolvConf;
}

// Whatever resolver list the host has, the switch and the restore through
// the stand-in give back the file byte for byte.
TEST_F(HostChangesE2eTest, AnyResolvConfIsGivenBackByteForByte) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> servers;  // as the switch finds them
    std::vector<std::string> switched_to;
  };
  const std::vector<std::string> smart{"127.0.0.1"}, safe{"8.8.8.8", "1.1.1.1"};
  const std::string scoped = "fe80::1%" + uplink_;
  const std::vector<Case> cases = {
      {"tabs, a scoped server, comments and lines in between",
       "# router's list\nnameserver\t192.0.2.53\noptions ndots:1\nnameserver " + scoped +
           " # the router\nsearch example.test\n  nameserver 192.0.2.54\n",
       {"192.0.2.53", scoped, "192.0.2.54"},
       smart},
      {"no line feed at the end", "search example.test\nnameserver 192.0.2.53", {"192.0.2.53"}, safe},
      {"no servers and no line feed at the end", "search example.test", {}, smart},
      {"carriage returns", "nameserver 192.0.2.53\r\nsearch example.test\r\n", {"192.0.2.53"}, safe},
      {"a keyword without a server", "nameserver\nnameserver 192.0.2.53\n", {"192.0.2.53"}, smart},
      {"empty", "", {}, safe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << c.text;
    auto guard = DnsGuard::apply_with_servers(*tools_, c.switched_to, "label");
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->previous, c.servers);
    auto during = quillvane::testing::run_command({build::kNetworksetupPath, "-getdnsservers", uplink_});
    EXPECT_EQ(during.output, c.switched_to.size() == 1 ? "127.0.0.1\n" : "8.8.8.8\n1.1.1.1\n");
    const DnsGuard copy = *guard;
    std::move(*guard).restore(*tools_);
    EXPECT_EQ(read_file("/etc/resolv.conf"), c.text);
    // Once more, as the app's cleanup script does after the engine's own
    // restore: nothing changes.
    DnsGuard(copy).restore(*tools_);
    EXPECT_EQ(read_file("/etc/resolv.conf"), c.text);
  }
  std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << kResolvConf;
}

// A run that never restored (killed), then a second run that saves the first
// one's servers and restores them: the first run's cleanup script still
// gives back the original file.
TEST_F(HostChangesE2eTest, ASwitchOverALeftSwitchStillGivesTheOriginalBack) {
  auto killed = DnsGuard::apply_with_servers(*tools_, {"127.0.0.1"}, "label");
  ASSERT_TRUE(killed) << killed.error().message();
  auto next = DnsGuard::apply_with_servers(*tools_, {"8.8.8.8", "1.1.1.1"}, "label");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->previous, std::vector<std::string>{"127.0.0.1"});
  std::move(*next).restore(*tools_);
  EXPECT_NE(read_file("/etc/resolv.conf"), kResolvConf);
  std::move(*killed).restore(*tools_);
  EXPECT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
}

// A server the stand-in cannot take is refused, and the file stays as it was.
TEST_F(HostChangesE2eTest, AServerThatIsNoAddressIsRefused) {
  for (const char* bad : {"8.8.8.8 1.1.1.1", "8.8.8.8\nnameserver 6.6.6.6", "fe80::1%", "example.com", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(dns::set_dns_servers(*tools_, uplink_, {bad}));
    EXPECT_EQ(read_file("/etc/resolv.conf"), kResolvConf);
  }
}

TEST_F(HostChangesE2eTest, RouteFirstOnPathIsNotTheOneRun) {
  const fs::path dir = fs::temp_directory_path() / ("qv-path-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path marker = dir / "ran";
  for (const char* name : {"route", "ip", "sh", "awk"}) {
    std::ofstream(dir / name) << "#!/bin/sh\ntouch " << marker.string() << "\necho 'gateway: 6.6.6.6'\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  const char* inherited = ::getenv("PATH");
  const std::string old_path = inherited != nullptr ? std::string(inherited) : std::string("/usr/bin:/bin");
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  auto gateway = routes::get_default_gateway(*tools_);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(dir);
  ASSERT_TRUE(gateway) << gateway.error().message();
  EXPECT_EQ(*gateway, "10.77.0.1");
  EXPECT_EQ(build_tool_paths()[static_cast<std::size_t>(Tool::Route)], build::kRoutePath);
}

std::size_t routes_via(const std::string& table, const std::string& gateway) {
  std::size_t n = 0;
  for (std::size_t at = table.find(" via " + gateway + " "); at != std::string::npos;
       at = table.find(" via " + gateway + " ", at + 1)) {
    ++n;
  }
  return n;
}

void run(asio::io_context& io, asio::awaitable<void> task) {
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr) { done = true; });
  io.restart();
  io.run();
  ASSERT_TRUE(done);
}

void run(asio::io_context& io, asio::awaitable<std::size_t> task) {
  auto ignore_count = [](asio::awaitable<std::size_t> t) -> asio::awaitable<void> { (void)co_await std::move(t); };
  run(io, ignore_count(std::move(task)));
}

TEST_F(HostChangesE2eTest, SmartRoutesAndCleanupScriptThroughTheStandIn) {
  auto cidrs = smart::load_cn_cidrs();
  cidrs.resize(150);  // three batches, the last one partial
  const std::string before = ip({"-4", "route", "show"});

  run(io_, smart::apply_smart_routes(*tools_, "10.77.0.1", cidrs));
  const std::string applied = ip({"-4", "route", "show"});
  EXPECT_EQ(routes_via(applied, "10.77.0.1"), 150u + 1);  // and the default route
  EXPECT_THAT(applied, HasSubstr(cidrs.front() + " via 10.77.0.1 dev " + uplink_));
  EXPECT_THAT(applied, HasSubstr(cidrs.back() + " via 10.77.0.1 dev " + uplink_));

  // After a crash the app runs the cleanup script: it removes every route.
  const fs::path dir = fs::temp_directory_path() / ("qv-recovery-" + std::to_string(::getpid()));
  const smart::RecoveryFiles files{dir.string()};
  smart::write_crash_recovery("10.77.0.1", cidrs, files);
  auto script = quillvane::testing::run_command({"/bin/sh", files.cleanup_script()});
  EXPECT_TRUE(script.ok()) << script.output;
  EXPECT_EQ(ip({"-4", "route", "show"}), before);

  // Normal teardown: routes deleted again (already gone: ignored), files removed.
  run(io_, smart::apply_smart_routes(*tools_, "10.77.0.1", cidrs));
  run(io_, smart::remove_smart_routes(*tools_, cidrs, files));
  EXPECT_EQ(ip({"-4", "route", "show"}), before);
  EXPECT_FALSE(fs::exists(files.cleanup_script()));
  EXPECT_FALSE(fs::exists(files.gateway_file()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillvane::engine
