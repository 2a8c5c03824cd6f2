// Smart routing against a recording HostTools (list filtering, batches,
// arguments, log lines) and the crash-recovery files in a directory of the
// test (never the real recovery directory).
#include "host/smart.hpp"

#include "lists/embedded_lists.hpp"
#include "fake_host_tools.hpp"
#include "log/logging.hpp"

#include <quillvane/build_config.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace quillvane::engine::smart {
namespace {

namespace fs = std::filesystem;
using engine::testing::FakeHostTools;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

std::vector<std::string> cidrs(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("10.{}.{}.0/24", i / 256, i % 256));
  return out;
}

// Reads the whole file as bytes. When the file cannot be opened, nothing is read and the result is
// empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Spawns the coroutine and runs io until no work is left. An exception from the coroutine is
// rethrown out of io.run(). The assertion then checks that the coroutine really completed.
void run(asio::io_context& io, asio::awaitable<void> task) {
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_TRUE(done);
}

// The number of CIDRs whose batch ran.
std::size_t run(asio::io_context& io, asio::awaitable<std::size_t> task) {
  // Stays empty if the task never completes, and value() then throws.
  std::optional<std::size_t> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, std::size_t n) {
    if (e) std::rethrow_exception(e);
    out = n;
  });
  io.run();
  return out.value();
}

// Only IPv4 blocks survive; IPv6 and malformed entries are dropped. A payload with no entries
// gives an empty list.
TEST(LoadCnCidrs, KeepsIpv4BlocksOnly) {
  EXPECT_EQ(load_cn_cidrs("payload:\n  - '10.0.0.0/8'\n  - '2001:db8::/32'\n  - 'bad'\n"), (Args{"10.0.0.0/8"}));
  EXPECT_TRUE(load_cn_cidrs("payload:\n").empty());
}

// The kept list must be a prefix of all entries, so the embedded list has to put every IPv4 block
// before any IPv6 one. The first entry after that prefix holds a colon.
TEST(LoadCnCidrs, EmbeddedListGivesItsIpv4BlocksInOrder) {
  const auto all = payload_list::entries(cn_cidr_list());
  const auto kept = load_cn_cidrs();
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), all.size());  // the IPv6 blocks are dropped
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], all[i]);  // IPv4 first, in list order
  EXPECT_NE(all[kept.size()].find(':'), std::string_view::npos);
}

// count is the number of CIDRs, and peak is the expected greatest number of adds running at once.
struct BatchCase {
  std::size_t count;
  std::size_t peak;
};

class SmartBatches : public ::testing::TestWithParam<BatchCase> {};

// Each CIDR gets one async route add through the gateway, in list order. The peak is the smaller
// of count and 64, and nothing is left running at the end.
TEST_P(SmartBatches, ApplyStartsAtMost64AtOnceAndWaitsForEachBatch) {
  const auto [count, peak] = GetParam();
  log::ScopedCapture capture;
  asio::io_context io;
  FakeHostTools tools(io);
  const auto list = cidrs(count);
  EXPECT_EQ(run(io, apply_smart_routes(tools, "192.168.1.1", list)), count);

  ASSERT_EQ(tools.async_calls.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(tools.async_calls[i].tool, Tool::Route);
    EXPECT_EQ(tools.async_calls[i].args, (Args{"add", "-net", list[i], "192.168.1.1"}));
  }
  EXPECT_EQ(tools.peak_in_flight, peak);
  EXPECT_EQ(tools.in_flight, 0u);
  // Batch k starts only after every child of batch k-1 has ended.
  std::size_t ended = 0;
  for (const auto& e : tools.events) {
    if (e.start) {
      // A start for child i requires at least (i / kRouteBatch) * kRouteBatch ends. For example,
      // child 130 is in batch 2, so 128 children must have ended first.
      EXPECT_GE(ended, e.index / kRouteBatch * kRouteBatch) << "child " << e.index << " started early";
    } else {
      ++ended;
    }
  }
  // The two info lines, in this order, both give the count and use the smart target.
  EXPECT_THAT(capture.records(),
              ElementsAre(log::Record{log::Level::Info, "quillvane_macos::smart",
                                      fmt::format("智能路由：加载 {} 条 CN IPv4 CIDR，并发添加直连路由…", count)},
                          log::Record{log::Level::Info, "quillvane_macos::smart",
                                      fmt::format("智能路由直连规则已应用（{} 条 CN 路由）", count)}));
}

// The counts cover none, one, one full batch, one more than a batch, and 200, which is three full
// batches plus 8.
INSTANTIATE_TEST_SUITE_P(Counts, SmartBatches,
                         ::testing::Values(BatchCase{0, 0}, BatchCase{1, 1}, BatchCase{64, 64}, BatchCase{65, 64},
                                           BatchCase{200, 64}));

// A stop comes between two batches: the one under way ends, no other
// starts, and the count says how far the adds got.
TEST(SmartRoutes, StopEndsTheAddsAfterTheBatchUnderWay) {
  log::ScopedCapture capture;
  asio::io_context io;
  FakeHostTools tools(io);
  // The stop check is false before any add is issued and true once one has been. Only the first
  // batch runs, the return value is kRouteBatch, and the "applied" line is never logged.
  const std::function<bool()> stop = [&] { return !tools.async_calls.empty(); };
  EXPECT_EQ(run(io, apply_smart_routes(tools, "192.168.1.1", cidrs(200), stop)), kRouteBatch);
  EXPECT_EQ(tools.async_calls.size(), kRouteBatch);
  EXPECT_THAT(capture.messages(), ElementsAre("智能路由：加载 200 条 CN IPv4 CIDR，并发添加直连路由…"));
}

// The responder alternates: calls at odd counts exit with code 1, and calls at even counts cannot
// be started. Neither kind stops the adds, which span two batches, and all 70 count as applied.
TEST(SmartRoutes, FailuresOfChildrenAreIgnored) {
  log::ScopedCapture capture;
  asio::io_context io;
  FakeHostTools tools(io);
  tools.respond = [&](const FakeHostTools::Call&) -> Result<ToolExit> {
    if (tools.async_calls.size() % 2 == 0) return Error("No such file or directory");
    return engine::testing::exit_code(1);
  };
  EXPECT_EQ(run(io, apply_smart_routes(tools, "192.168.1.1", cidrs(70))), 70u);
  EXPECT_EQ(tools.async_calls.size(), 70u);
  EXPECT_EQ(capture.messages().back(), "智能路由直连规则已应用（70 条 CN 路由）");
}

// Root is required because the files written must be owned by root. Each test gets a fresh
// directory named by pid and test name. chmod sets 0755 whatever the umask is. The recovery
// subdirectory is left for the writer to create.
class RecoveryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the crash-recovery files belong to root: run as root";
    base_ = fs::temp_directory_path() / ("qv-smart-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    ::chmod(base_.c_str(), 0755);
    files_ = RecoveryFiles{(base_ / "recovery").string()};
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  RecoveryFiles files_;
};

// Each CIDR gets a backgrounded delete with stderr discarded. A wait follows every 64 lines, and
// one more ends the script. So 64 CIDRs end in two waits, and zero CIDRs give only the final wait.
TEST_F(RecoveryFilesTest, ScriptTextForZero64And65Cidrs) {
  const std::string r = build::kRoutePath;
  EXPECT_EQ(cleanup_script_text({}, "/sbin/route"), "wait\n");
  std::string expected64;
  for (const auto& c : cidrs(64)) expected64 += "/sbin/route delete -net " + c + " 2>/dev/null &\n";
  EXPECT_EQ(cleanup_script_text(cidrs(64), "/sbin/route"), expected64 + "wait\nwait\n");
  const auto list65 = cidrs(65);
  EXPECT_EQ(cleanup_script_text(list65, "/sbin/route"),
            expected64 + "wait\n/sbin/route delete -net " + list65[64] + " 2>/dev/null &\nwait\n");
  // A path that would not be one shell word is quoted.
  EXPECT_EQ(cleanup_script_text({"1.0.1.0/24"}, "/opt/my tools/route"),
            "'/opt/my tools/route' delete -net 1.0.1.0/24 2>/dev/null &\nwait\n");
}

// The script's last line removes the script, then the gateway file, so that
// it runs once whoever runs it; each path is one shell word.
TEST_F(RecoveryFilesTest, ScriptEndsByRemovingItselfAndTheGatewayFile) {
  // The script path is removed first and the gateway file second. An apostrophe is written as
  // close-quote, escaped quote, reopen.
  EXPECT_EQ(self_removal_script_text(RecoveryFiles{"/var/run/quillvane"}, "/bin/rm"),
            "/bin/rm -f /var/run/quillvane/bc_smart_cleanup.sh /var/run/quillvane/bc_smart_gw.txt\n");
  EXPECT_EQ(self_removal_script_text(RecoveryFiles{"/var/run/my vpn"}, "/opt/bin's/rm"),
            "'/opt/bin'\\''s/rm' -f '/var/run/my vpn/bc_smart_cleanup.sh' '/var/run/my vpn/bc_smart_gw.txt'\n");

  // write_crash_recovery ends the script with wait and then removal. write_cleanup_script rewrites
  // it to end with the cache flush and then removal.
  write_crash_recovery("192.168.1.1", cidrs(2), files_);
  EXPECT_THAT(read_file(files_.cleanup_script()), ::testing::EndsWith("wait\n" + self_removal_script_text(files_, build::kRmPath)));
  write_cleanup_script(cidrs(2), DnsGuard{"Wi-Fi", {}}, files_);
  EXPECT_THAT(read_file(files_.cleanup_script()),
              ::testing::EndsWith("mDNSResponder\n" + self_removal_script_text(files_, build::kRmPath)));
}

// After the DNS switch the script also gives the service its old servers
// back (or "Empty"), then flushes the caches, each value one shell word.
TEST_F(RecoveryFilesTest, ScriptDnsLinesPutTheReplacedServersBack) {
  // ToolPaths holds route, networksetup, dscacheutil and killall, in that order. The scoped IPv6
  // server is quoted because of its %, and an empty server list becomes Empty.
  const ToolPaths paths{"/sbin/route", "/usr/sbin/networksetup", "/usr/bin/dscacheutil", "/usr/bin/killall"};
  const std::string flush = "/usr/bin/dscacheutil -flushcache\n/usr/bin/killall -HUP mDNSResponder\n";
  EXPECT_EQ(dns_restore_script_text(DnsGuard{"Wi-Fi", {"192.168.1.1", "fe80::1%en0"}}, paths),
            "/usr/sbin/networksetup -setdnsservers Wi-Fi 192.168.1.1 'fe80::1%en0'\n" + flush);
  EXPECT_EQ(dns_restore_script_text(DnsGuard{"Bob's USB LAN", {}}, paths),
            "/usr/sbin/networksetup -setdnsservers 'Bob'\\''s USB LAN' Empty\n" + flush);

  log::ScopedCapture capture;
  write_crash_recovery("192.168.1.1", cidrs(2), files_);
  write_cleanup_script(cidrs(2), DnsGuard{"Wi-Fi", {"192.168.1.53"}}, files_);
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
  // The whole script is the route deletes, then the DNS restore with the built tool paths, then
  // the self-removal. lstat checks the path itself, so a link in its place would not pass for a
  // file.
  EXPECT_EQ(read_file(files_.cleanup_script()),
            cleanup_script_text(cidrs(2), build::kRoutePath) +
                dns_restore_script_text(DnsGuard{"Wi-Fi", {"192.168.1.53"}}, build_tool_paths()) +
                self_removal_script_text(files_, build::kRmPath));
  struct stat st {};
  ASSERT_EQ(::lstat(files_.cleanup_script().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(RecoveryFilesTest, WritesExactBytesRootOwned0644InA0755Directory) {
  log::ScopedCapture capture;
  // The recovery directory does not exist yet, so this write creates it as 0755.
  write_crash_recovery("192.168.1.1", cidrs(65), files_);
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
  EXPECT_EQ(read_file(files_.gateway_file()), "192.168.1.1");
  EXPECT_EQ(fs::file_size(files_.gateway_file()), 11u);
  EXPECT_EQ(read_file(files_.cleanup_script()),
            cleanup_script_text(cidrs(65), build::kRoutePath) + self_removal_script_text(files_, build::kRmPath));
  for (const auto& path : {files_.dir, files_.gateway_file(), files_.cleanup_script()}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    const bool dir = path == files_.dir;
    EXPECT_EQ(st.st_mode & 07777, dir ? 0755u : 0644u) << path;
    EXPECT_EQ(dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode), true) << path;
  }
}

// A write cut short (here by a file-size limit) leaves no short file behind:
// a cut script run as root later could do something other than it says.
TEST_F(RecoveryFilesTest, WriteThatCannotBeCompletedLeavesNoShortFile) {
  log::ScopedCapture capture;
  // A 20-byte limit lets the 11-byte gateway file through but cuts the 65-line script. SIGXFSZ is
  // ignored so that the write fails with an error instead of killing the test. The limit is
  // restored before any later assertion can return early.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  write_crash_recovery("192.168.1.1", cidrs(65), files_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_file(files_.gateway_file()), "192.168.1.1");
  EXPECT_FALSE(fs::exists(files_.cleanup_script())) << read_file(files_.cleanup_script());
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages().front().find("File too large"), std::string::npos) << capture.messages().front();
}

// The gateway path is a link to a 0600 file, and the script path is a dangling link. Both links
// are replaced by regular files, the linked file keeps its text, and no file appears at the
// dangling target.
TEST_F(RecoveryFilesTest, ReplacesFilesAndLinksWithoutWritingThroughThem) {
  fs::create_directories(files_.dir);
  ::chmod(files_.dir.c_str(), 0755);
  const fs::path victim = base_ / "victim";
  std::ofstream(victim) << "precious";
  ::chmod(victim.c_str(), 0600);
  fs::create_symlink(victim, files_.gateway_file());
  fs::create_symlink(base_ / "nowhere", files_.cleanup_script());  // dangling: O_CREAT would create its target
  write_crash_recovery("10.0.0.1", cidrs(1), files_);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(base_ / "nowhere"));
  EXPECT_FALSE(fs::is_symlink(files_.gateway_file()));
  EXPECT_EQ(read_file(files_.gateway_file()), "10.0.0.1");
  EXPECT_FALSE(fs::is_symlink(files_.cleanup_script()));

  // An existing regular file (wrong mode, more bytes) is replaced.
  std::ofstream(files_.gateway_file(), std::ios::trunc) << "192.168.100.100 and more";
  ::chmod(files_.gateway_file().c_str(), 0666);
  // No bytes of the longer old content remain, and the 0666 mode becomes 0644.
  write_crash_recovery("10.0.0.2", cidrs(1), files_);
  EXPECT_EQ(read_file(files_.gateway_file()), "10.0.0.2");
  struct stat st {};
  ASSERT_EQ(::stat(files_.gateway_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Each case leaves the recovery path group- or world-writable, owned by uid 65534, a link to a
// directory, or a regular file. Each case gives exactly two warnings, one per file, and nothing is
// written through the link.
TEST_F(RecoveryFilesTest, UnsafeDirectoryIsRefusedWithTwoWarnings) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"group-writable", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0775); }},
      {"world-writable", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 01777); }},
      {"not root's", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0755); (void)::chown(d.c_str(), 65534, 65534); }},
      {"a link to a directory", [this](const fs::path& d) { fs::create_directory(base_ / "elsewhere"); fs::create_directory_symlink(base_ / "elsewhere", d); }},
      {"a regular file", [](const fs::path& d) { std::ofstream(d) << "x"; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(files_.dir);
    fs::remove_all(base_ / "elsewhere");
    c.make(files_.dir);
    log::ScopedCapture capture;
    write_crash_recovery("192.168.1.1", cidrs(3), files_);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u) << c.what;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "quillvane_macos::smart");
    EXPECT_TRUE(records[0].message.starts_with("写 " + files_.gateway_file() + " 失败（可忽略）: ")) << records[0].message;
    EXPECT_TRUE(records[1].message.starts_with("写 " + files_.cleanup_script() + " 失败（可忽略）: ")) << records[1].message;
    EXPECT_FALSE(fs::exists(base_ / "elsewhere" / build::kRecoveryGatewayName)) << c.what;
  }
  // With 0777 and an empty list, the first warning names the gateway file and then the directory
  // as the reason.
  fs::remove_all(files_.dir);
  fs::create_directory(files_.dir);
  ::chmod(files_.dir.c_str(), 0777);
  log::ScopedCapture capture;
  write_crash_recovery("192.168.1.1", {}, files_);
  EXPECT_EQ(capture.messages().front(),
            fmt::format("写 {} 失败（可忽略）: {} 不是只有 root 可写的目录", files_.gateway_file(), files_.dir));
}

TEST_F(RecoveryFilesTest, RemovalDeletesRoutesThenFiles) {
  write_crash_recovery("192.168.1.1", cidrs(3), files_);
  ASSERT_TRUE(fs::exists(files_.cleanup_script()));
  log::ScopedCapture capture;
  asio::io_context io;
  FakeHostTools tools(io);
  run(io, remove_smart_routes(tools, cidrs(3), files_));
  ASSERT_EQ(tools.async_calls.size(), 3u);
  EXPECT_EQ(tools.async_calls[2].args, (Args{"delete", "-net", "10.0.2.0/24"}));
  EXPECT_FALSE(fs::exists(files_.cleanup_script()));
  EXPECT_FALSE(fs::exists(files_.gateway_file()));
  EXPECT_THAT(capture.messages(), ElementsAre("智能路由清理：删除 3 条 CN CIDR 路由…", "智能路由已清理"));
}

// With no files and no CIDRs, no route runs, yet both log lines are still written.
TEST_F(RecoveryFilesTest, RemovalWithFilesAlreadyGoneStillEnds) {
  log::ScopedCapture capture;
  asio::io_context io;
  FakeHostTools tools(io);
  run(io, remove_smart_routes(tools, {}, files_));
  EXPECT_TRUE(tools.async_calls.empty());
  EXPECT_THAT(capture.messages(), ElementsAre("智能路由清理：删除 0 条 CN CIDR 路由…", "智能路由已清理"));
}

}  // namespace
}  // namespace quillvane::engine::smart
