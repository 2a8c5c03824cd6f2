// The host changes of each mode and their undo, against a recording
// HostTools: which tools run in which order, which lines are logged, what a
// failure or a signal at each step does, and the two waits of smart mode.
#include "host/host_changes.hpp"

#include "fake_host_tools.hpp"
#include "log/logging.hpp"

#include <quillvane/build_config.hpp>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeHostTools;
using testing::printed;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Reads in binary mode so carriage returns and a missing final line feed come back exactly as
// stored; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kRouteGet = "   route to: default\n    gateway: 192.168.1.1\n  interface: en0\n";
const std::string kPorts = "\nHardware Port: Wi-Fi\nDevice: en0\nEthernet Address: 00:11:22:33:44:55\n";

// A Mac on Wi-Fi behind 192.168.1.1 with one DNS server of its own; every
// other tool run succeeds. `fail` names one call (its first two arguments)
// that exits 1 instead.
class HostChangesTest : public ::testing::Test {
 protected:
  // Every tool run, synchronous or asynchronous, first appends a timestamp. stamps_ therefore
  // lines up with call order, and the wait checks in the smart-mode test can index it by call
  // count.
  void SetUp() override {
    tools_.respond = [this](const FakeHostTools::Call& call) -> Result<ToolExit> {
      stamps_.push_back(Clock::now());
      if (call.args.size() >= 2 && Args(call.args.begin(), call.args.begin() + 2) == fail_) {
        return testing::exit_code(1);
      }
      if (call.args == Args{"-n", "get", "default"}) return printed(kRouteGet);
      if (call.args == Args{"-listallhardwareports"}) return printed(kPorts);
      if (call.args == Args{"-getdnsservers", "Wi-Fi"}) return printed("192.168.1.53\n");
      // Any other call succeeds with exit 0 and no output. Route adds, deletes and the DNS switch
      // need nothing more.
      return ToolExit{true, 0, {}, {}};
    };
  }

  // The seams hand the code under test the fake tools, the test's executor and a recovery
  // directory under dir_. They also supply three CN blocks and an empty rule set. The proxy
  // starter records the rules it got, the time, and how many synchronous tool runs preceded it, so
  // tests can place the proxy start in the call order.
  HostSeams seams() {
    return HostSeams{tools_,
                     io_.get_executor(),
                     smart::RecoveryFiles{dir_.string()},
                     [] { return Args{"1.0.1.0/24", "1.0.2.0/23", "1.0.8.0/21"}; },
                     [] { return std::make_shared<const DomainRules>(); },
                     [this](std::shared_ptr<const DomainRules> rules) {
                       // proxy_rules_ stays null unless the set-up actually started the proxy;
                       // several tests rely on that.
                       proxy_rules_ = std::move(rules);
                       proxy_started_ = Clock::now();
                       proxy_calls_before_ = tools_.calls.size();
                     }};
  }

  // The result is kept in an optional because T is a Result that need not be
  // default-constructible. An exception from the task is rethrown out of io_.run() by the
  // completion handler below, so *out is never read empty.
  template <typename T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    auto keep = [](asio::awaitable<T> t, std::optional<T>* into) -> asio::awaitable<void> {
      into->emplace(co_await std::move(t));
    };
    run(keep(std::move(task), &out));
    return std::move(*out);
  }
  // restart() is needed because the context stopped when it ran out of work. Without it the second
  // run (the teardown) would return at once and do nothing.
  void run(asio::awaitable<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.restart();
    io_.run();
  }

  // Keeps only the arguments of the synchronous runs, in order. The CN route adds and deletes are
  // recorded separately in async_calls and are not included.
  std::vector<Args> sync_args() const {
    std::vector<Args> out;
    for (const auto& c : tools_.calls) out.push_back(c.args);
    return out;
  }

  asio::io_context io_;
  // Declared after io_, so it is built on a context that already exists.
  FakeHostTools tools_{io_};
  // Empty by default, meaning no call fails.
  Args fail_;
  std::vector<Clock::time_point> stamps_;
  // The process id keeps parallel runs apart. The directory exists only if the set-up wrote
  // recovery files, and TearDown removes it either way.
  fs::path dir_ = fs::temp_directory_path() / ("qv-host-changes-" + std::to_string(::getpid()));
  std::shared_ptr<const DomainRules> proxy_rules_;
  Clock::time_point proxy_started_;
  std::size_t proxy_calls_before_ = 0;
  // Collects every log record written while the fixture lives, both set-up and teardown lines.
  log::ScopedCapture capture_;

  void TearDown() override { fs::remove_all(dir_); }
};

// The route step in order: query the gateway, pin the server address to it, then add two /1
// routes. Together the /1 routes cover all of IPv4 through utun4 and, being more specific, win
// over the default route.
const std::vector<Args> kRouteAdds = {{"-n", "get", "default"},
                                      {"add", "203.0.113.7", "192.168.1.1"},
                                      {"add", "-net", "0.0.0.0/1", "-interface", "utun4"},
                                      {"add", "-net", "128.0.0.0/1", "-interface", "utun4"}};
// The DNS step queries the default route again for its interface, maps that interface to a
// service, and reads the service's current servers to save as previous.
const std::vector<Args> kDnsLookups = {{"-n", "get", "default"}, {"-listallhardwareports"}, {"-getdnsservers", "Wi-Fi"}};
// Runs after every DNS switch and every restore.
const std::vector<Args> kFlush = {{"-flushcache"}, {"-HUP", "mDNSResponder"}};
// Deletes need no gateway, so the server route delete has two arguments where its add had three.
const std::vector<Args> kRouteDeletes = {{"delete", "203.0.113.7"},
                                         {"delete", "-net", "0.0.0.0/1", "-interface", "utun4"},
                                         {"delete", "-net", "128.0.0.0/1", "-interface", "utun4"}};

// Concatenates the call lists in the order given.
std::vector<Args> joined(std::initializer_list<std::vector<Args>> parts) {
  std::vector<Args> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Tunnel-only mode touches nothing: no tool runs, no log lines, and its teardown of the empty
// changes also runs nothing.
TEST_F(HostChangesTest, TunnelOnlyChangesAndSaysNothing) {
  auto s = seams();
  auto changes = run(set_up_host(Mode::TunnelOnly, "203.0.113.7", "utun4", s));
  ASSERT_TRUE(changes);
  EXPECT_FALSE(changes->gateway);
  EXPECT_FALSE(changes->dns);
  run(tear_down_host(std::move(*changes), s));
  EXPECT_TRUE(tools_.calls.empty());
  EXPECT_TRUE(tools_.async_calls.empty());
  EXPECT_TRUE(capture_.messages().empty());
}

// Safe mode switches DNS to the public pair without starting the proxy or writing recovery files.
TEST_F(HostChangesTest, SafeModeSetUpAndTeardownInOrder) {
  auto s = seams();
  auto changes = run(set_up_host(Mode::Safe, "203.0.113.7", "utun4", s));
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(changes->gateway, "192.168.1.1");
  ASSERT_TRUE(changes->dns);
  EXPECT_EQ(changes->dns->previous, Args{"192.168.1.53"});
  EXPECT_EQ(sync_args(), joined({kRouteAdds, kDnsLookups, {{"-setdnsservers", "Wi-Fi", "8.8.8.8", "1.1.1.1"}}, kFlush}));
  EXPECT_THAT(capture_.messages(),
              ElementsAre("当前默认网关: 192.168.1.1，服务端 IP: 203.0.113.7", "安全模式：所有 IPv4 流量通过 VPN",
                          "DNS 已切换: Wi-Fi → 8.8.8.8 / 1.1.1.1（原: 192.168.1.53）"));
  EXPECT_FALSE(proxy_rules_);
  EXPECT_FALSE(fs::exists(dir_));

  // The calls are cleared so the teardown sequence is checked alone: DNS restore and flush first,
  // route deletes last. The log keeps the three set-up lines, hence the wildcards.
  tools_.calls.clear();
  run(tear_down_host(std::move(*changes), s));
  EXPECT_EQ(sync_args(), joined({{{"-setdnsservers", "Wi-Fi", "192.168.1.53"}}, kFlush, kRouteDeletes}));
  EXPECT_TRUE(tools_.async_calls.empty());
  EXPECT_THAT(capture_.messages(), ElementsAre(::testing::_, ::testing::_, ::testing::_, "DNS 已恢复: Wi-Fi → 192.168.1.53",
                                               "路由已清理"));
}

TEST_F(HostChangesTest, SmartModeSetUpWaitsAndTeardownInOrder) {
  // The recovery files are written where only root may, so without root the smart set-up cannot
  // complete.
  if (::geteuid() != 0) GTEST_SKIP() << "the crash-recovery files belong to root: run as root";
  auto s = seams();
  auto changes = run(set_up_host(Mode::Smart, "203.0.113.7", "utun4", s));
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(sync_args(), joined({kRouteAdds, kDnsLookups, {{"-setdnsservers", "Wi-Fi", "127.0.0.1"}}, kFlush}));
  EXPECT_THAT(capture_.messages(),
              ElementsAre("当前默认网关: 192.168.1.1，服务端 IP: 203.0.113.7", "智能模式：CN 流量直连，境外流量通过 VPN",
                          "DNS 已切换: Wi-Fi → 127.0.0.1 (本地代理)（原: 192.168.1.53）",
                          "智能路由：加载 3 条 CN IPv4 CIDR，并发添加直连路由…", "智能路由直连规则已应用（3 条 CN 路由）"));
  // The files before the proxy, the proxy before the DNS switch, the routes last.
  EXPECT_TRUE(fs::exists(dir_ / "bc_smart_gw.txt"));
  // Rewritten after the switch: a killed engine's script puts DNS back too.
  EXPECT_THAT(read_file(dir_ / "bc_smart_cleanup.sh"),
              ::testing::EndsWith("wait\n" +
                                  smart::dns_restore_script_text(DnsGuard{"Wi-Fi", {"192.168.1.53"}}, build_tool_paths()) +
                                  smart::self_removal_script_text(s.recovery_files, build::kRmPath)));
  ASSERT_TRUE(proxy_rules_);
  EXPECT_EQ(proxy_calls_before_, kRouteAdds.size());
  // The four route runs have stamps 0 to 3, so stamp 4 is the first DNS lookup. The proxy must
  // have been running at least 100 ms by then.
  const auto dns_switch = stamps_[kRouteAdds.size()];  // the DNS step's first tool run
  EXPECT_GE(dns_switch - proxy_started_, std::chrono::milliseconds(100));
  ASSERT_EQ(tools_.async_calls.size(), 3u);
  EXPECT_EQ(tools_.async_calls[0].args, (Args{"add", "-net", "1.0.1.0/24", "192.168.1.1"}));
  // All synchronous runs come before the CN adds, so stamps_[calls.size()] is the first CN add and
  // the stamp before it is the final flush. Here that is stamps 10 and 9, which must be at least
  // 500 ms apart.
  EXPECT_GE(stamps_[tools_.calls.size()] - stamps_[tools_.calls.size() - 1], std::chrono::milliseconds(500));

  tools_.calls.clear();
  tools_.async_calls.clear();
  run(tear_down_host(std::move(*changes), s));
  EXPECT_EQ(sync_args(), joined({{{"-setdnsservers", "Wi-Fi", "192.168.1.53"}}, kFlush, kRouteDeletes}));
  ASSERT_EQ(tools_.async_calls.size(), 3u);
  // CN deletes drop the gateway, so the third block's delete is just its network.
  EXPECT_EQ(tools_.async_calls[2].args, (Args{"delete", "-net", "1.0.8.0/21"}));
  EXPECT_FALSE(fs::exists(dir_ / "bc_smart_gw.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "bc_smart_cleanup.sh"));
  // Only the last four lines belong to the teardown; the set-up lines come before them.
  const auto all = capture_.messages();
  EXPECT_THAT(std::vector<std::string>(all.end() - 4, all.end()),
              ElementsAre("DNS 已恢复: Wi-Fi → 192.168.1.53", "智能路由清理：删除 3 条 CN CIDR 路由…", "智能路由已清理",
                          "路由已清理"));
}

// Each step of the route set-up that can fail, what it reports, and how many
// tool runs happened up to it.
struct RouteFailure {
  // Test name and parameter label.
  const char* name;
  // First two arguments of the call made to fail.
  Args failing;
  // Error chain from the outermost context down to the tool error.
  std::vector<std::string> chain;
  // Synchronous runs made, the failing one included and last.
  std::size_t calls;
};

class RouteFailureTest : public HostChangesTest, public ::testing::WithParamInterface<RouteFailure> {};

// Route failures all happen before the proxy, the recovery files and the CN routes, so none of
// them may exist afterwards.
TEST_P(RouteFailureTest, EndsTheSetUpWithItsContextAndUndoesNothing) {
  const auto& c = GetParam();
  fail_ = c.failing;
  // The gateway case cannot fail by exit code, because the step must fail on parsing. Every call
  // is instead answered with unusable output and fail_ is cleared.
  if (c.failing == Args{"-n", "get"}) {
    fail_.clear();
    tools_.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return printed("no default route\n"); };
  }
  auto s = seams();
  auto changes = run(set_up_host(Mode::Smart, "203.0.113.7", "utun4", s));
  ASSERT_FALSE(changes);
  EXPECT_EQ(changes.error().chain(), c.chain);
  EXPECT_EQ(tools_.calls.size(), c.calls);
  EXPECT_TRUE(tools_.async_calls.empty());
  EXPECT_FALSE(proxy_rules_);
  EXPECT_FALSE(fs::exists(dir_));
}

// Counts follow kRouteAdds: the gateway query is run 1, the server add run 2, the first /1 run 3.
// The prefix {"add", "-net"} also matches the second /1, but that run is never reached.
INSTANTIATE_TEST_SUITE_P(
    Steps, RouteFailureTest,
    ::testing::Values(
        RouteFailure{"Gateway", {"-n", "get"}, {"获取默认网关失败", "无法解析默认网关（route -n get default 输出异常）"}, 1},
        RouteFailure{"ServerRoute",
                     {"add", "203.0.113.7"},
                     {"添加服务端路由失败: 203.0.113.7 via 192.168.1.1",
                      R"(route ["add", "203.0.113.7", "192.168.1.1"] 返回非零退出码)"},
                     2},
        RouteFailure{"FirstSplitRoute",
                     {"add", "-net"},
                     {"添加 0/1 路由失败", R"(route ["add", "-net", "0.0.0.0/1", "-interface", "utun4"] 返回非零退出码)"},
                     3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Only the 128/1 add fails, recognised by its five arguments and its network. The server route and
// the 0/1 route stay in place, and no mode line is logged.
TEST_F(HostChangesTest, SecondSplitRouteFailureLeavesTheFirstTwoRoutes) {
  tools_.respond = [](const FakeHostTools::Call& call) -> Result<ToolExit> {
    if (call.args.size() == 5 && call.args[2] == "128.0.0.0/1") return testing::exit_code(1);
    if (call.args == Args{"-n", "get", "default"}) return printed(kRouteGet);
    return ToolExit{true, 0, {}, {}};
  };
  auto s = seams();
  auto changes = run(set_up_host(Mode::Safe, "203.0.113.7", "utun4", s));
  ASSERT_FALSE(changes);
  // The error's top message is the context alone; the tool error sits below it in the chain.
  EXPECT_EQ(changes.error().message(), "添加 128/1 路由失败");
  EXPECT_EQ(sync_args(), kRouteAdds);
  EXPECT_THAT(capture_.messages(), ElementsAre("当前默认网关: 192.168.1.1，服务端 IP: 203.0.113.7"));
}

// A failed switch leaves no DNS record in the changes, so the teardown runs only the route
// deletes, with no restore and no flush.
TEST_F(HostChangesTest, DnsSwitchFailureWarnsGoesOnAndIsNotUndone) {
  fail_ = {"-setdnsservers", "Wi-Fi"};
  auto s = seams();
  auto changes = run(set_up_host(Mode::Safe, "203.0.113.7", "utun4", s));
  ASSERT_TRUE(changes);
  EXPECT_FALSE(changes->dns);
  EXPECT_EQ(capture_.records().back(),
            (log::Record{log::Level::Warn, "quillvane_macos",
                         "DNS 自动配置失败，请手动将 DNS 设为 8.8.8.8: networksetup -setdnsservers 失败"}));
  tools_.calls.clear();
  run(tear_down_host(std::move(*changes), s));
  EXPECT_EQ(sync_args(), kRouteDeletes);
}

// The teardown logs each failed delete as a warning and keeps going, so all three deletes run and
// the final line still appears.
TEST_F(HostChangesTest, EveryFailedDeletionWarnsAndTheNextStillRuns) {
  auto s = seams();
  auto changes = run(set_up_host(Mode::Safe, "203.0.113.7", "utun4", s));
  ASSERT_TRUE(changes);
  tools_.respond = [](const FakeHostTools::Call& call) -> Result<ToolExit> {
    return call.args[0] == "delete" ? testing::exit_code(1) : ToolExit{true, 0, {}, {}};
  };
  tools_.calls.clear();
  const auto logged = capture_.messages().size();
  run(tear_down_host(std::move(*changes), s));
  const auto ran = sync_args();
  // Guards the slice below against a teardown that ran fewer than three tools.
  ASSERT_GE(ran.size(), 3u);
  EXPECT_EQ(std::vector<Args>(ran.end() - 3, ran.end()), kRouteDeletes);
  const auto records = capture_.records();
  std::vector<std::string> teardown;
  // Records before logged came from the set-up. Warnings get a prefix so their level is checked
  // along with their text.
  for (auto r = records.begin() + static_cast<std::ptrdiff_t>(logged); r != records.end(); ++r) {
    teardown.push_back((r->level == log::Level::Warn ? "WARN " : "") + r->message);
  }
  EXPECT_THAT(teardown,
              ElementsAre("DNS 已恢复: Wi-Fi → 192.168.1.53",
                          R"(WARN 清理服务端路由失败（可忽略）: route ["delete", "203.0.113.7"] 返回非零退出码)",
                          R"(WARN 清理 0/1 路由失败: route ["delete", "-net", "0.0.0.0/1", "-interface", "utun4"] 返回非零退出码)",
                          R"(WARN 清理 128/1 路由失败: route ["delete", "-net", "128.0.0.0/1", "-interface", "utun4"] 返回非零退出码)",
                          "路由已清理"));
}

// A signal during one tool run of the set-up: that step ends, the rest is
// skipped, and the teardown undoes exactly what was done.
struct SignalCase {
  // Test name and parameter label.
  const char* name;
  Mode mode;
  Args signal_during;        // the tool run under way when the signal comes
  std::vector<Args> set_up;  // every tool run of the set-up
  // Every tool run of the teardown, in order.
  std::vector<Args> teardown;
  bool mode_line = false;  // smart mode's line was logged
};

class SignalDuringSetUpTest : public HostChangesTest, public ::testing::WithParamInterface<SignalCase> {};

// The stop predicate turns true once the named call has been made. The step containing that call
// finishes, and every later step is skipped.
TEST_P(SignalDuringSetUpTest, EndsTheStepSkipsTheRestAndTheTeardownUndoesWhatWasDone) {
  const auto& c = GetParam();
  if (c.mode == Mode::Smart && ::geteuid() != 0) GTEST_SKIP() << "the crash-recovery files belong to root: run as root";
  bool signalled = false;
  // The original responder is copied out first. A wrapper that called tools_.respond itself would
  // recurse into the wrapper.
  const auto respond = tools_.respond;
  tools_.respond = [&](const FakeHostTools::Call& call) {
    if (call.args == c.signal_during) signalled = true;
    return respond(call);
  };
  auto s = seams();
  // The second member, the relay start callback, is left empty here.
  auto changes = run(set_up_host(c.mode, "203.0.113.7", "utun4", s, {[&] { return signalled; }, {}}));
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(sync_args(), c.set_up);
  EXPECT_TRUE(tools_.async_calls.empty());
  const auto messages = capture_.messages();
  // The mode line is logged only once the route step has completed in smart mode.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "智能模式：CN 流量直连，境外流量通过 VPN"),
            c.mode_line ? 1 : 0);

  tools_.calls.clear();
  run(tear_down_host(std::move(*changes), s));
  EXPECT_EQ(sync_args(), c.teardown);
  // No CN route was added, so none is deleted.
  EXPECT_TRUE(tools_.async_calls.empty());
  // The teardown removes recovery files whether the set-up wrote them or stopped before them.
  EXPECT_FALSE(fs::exists(dir_ / "bc_smart_gw.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "bc_smart_cleanup.sh"));
}

// Restore to the saved server, then the same flush as after the switch.
const std::vector<Args> kDnsRestore = {{"-setdnsservers", "Wi-Fi", "192.168.1.53"}, {"-flushcache"}, {"-HUP", "mDNSResponder"}};

// In SmartDnsSwitch the whole DNS step, flush included, completes. The teardown therefore restores
// DNS before deleting the routes.
INSTANTIATE_TEST_SUITE_P(
    Steps, SignalDuringSetUpTest,
    ::testing::Values(
        // Before the first change: nothing to undo.
        SignalCase{"SafeGateway", Mode::Safe, {"-n", "get", "default"}, {{"-n", "get", "default"}}, {}},
        // The three route adds are one step.
        SignalCase{"SafeServerRoute", Mode::Safe, {"add", "203.0.113.7", "192.168.1.1"}, kRouteAdds, kRouteDeletes},
        SignalCase{"SmartSplitRoute", Mode::Smart, kRouteAdds[2], kRouteAdds, kRouteDeletes},
        // Before the CN routes: none of them is deleted.
        SignalCase{"SmartDnsSwitch", Mode::Smart, {"-setdnsservers", "Wi-Fi", "127.0.0.1"},
                   joined({kRouteAdds, kDnsLookups, {{"-setdnsservers", "Wi-Fi", "127.0.0.1"}}, kFlush}),
                   joined({kDnsRestore, kRouteDeletes}), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The CN routes stop between their batches: a stop while the first batch
// runs lets that batch finish and starts no other. The cleanup script still
// names every block (after a crash nobody knows how far the adds got); the
// teardown deletes the routes of that batch and no others.
TEST_F(HostChangesTest, StopDuringTheCnRoutesEndsAfterTheBatchAndOnlyItsRoutesAreDeleted) {
  // Runs the smart set-up to the CN routes, so it needs root for the recovery files.
  if (::geteuid() != 0) GTEST_SKIP() << "the crash-recovery files belong to root: run as root";
  Args cidrs;
  for (int i = 0; i < 200; ++i) cidrs.push_back(fmt::format("10.{}.{}.0/24", i / 256, i % 256));
  auto s = seams();
  s.cn_cidrs = [cidrs] { return cidrs; };
  // The stop turns true as soon as the first CN add has run. The batch already under way finishes,
  // and the next is never started. The relay callback does nothing.
  auto changes =
      run(set_up_host(Mode::Smart, "203.0.113.7", "utun4", s, {[&] { return !tools_.async_calls.empty(); }, [] {}}));
  ASSERT_TRUE(changes) << changes.error().message();
  // Exactly one batch of adds ran.
  ASSERT_EQ(tools_.async_calls.size(), smart::kRouteBatch);
  // The load line is last: the applied line is not logged after a stop.
  EXPECT_EQ(capture_.messages().back(), "智能路由：加载 200 条 CN IPv4 CIDR，并发添加直连路由…");
  // The script names even the last block, which was never added.
  EXPECT_THAT(read_file(dir_ / "bc_smart_cleanup.sh"), ::testing::HasSubstr(" delete -net " + cidrs.back() + " "));
  std::vector<Args> deletions;
  // Each expected delete reuses the block from its add, without the gateway.
  for (const auto& add : tools_.async_calls) deletions.push_back({"delete", "-net", add.args[2]});

  tools_.async_calls.clear();
  run(tear_down_host(std::move(*changes), s));
  std::vector<Args> deleted;
  for (const auto& call : tools_.async_calls) deleted.push_back(call.args);
  EXPECT_EQ(deleted, deletions);
  EXPECT_EQ(deleted.back(), (Args{"delete", "-net", cidrs[smart::kRouteBatch - 1]}));
  const auto all = capture_.messages();
  EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()),
              ElementsAre("智能路由清理：删除 64 条 CN CIDR 路由…", "智能路由已清理", "路由已清理"));
  EXPECT_FALSE(fs::exists(dir_ / "bc_smart_cleanup.sh"));
}

// Where the relay starts: in safe and smart mode right after the server
// route and the split routes, before any later step (so the tunnel carries
// the host's traffic and the proxy's queries from its first route on); never
// when the set-up ends before those routes are in. Tunnel-only mode leaves
// it to the run, after the tunnel-up line.
struct RelayStartCase {
  // Test name and parameter label.
  const char* name;
  Mode mode;
  Args stop_during;  // a tool run during which the run is to end, or none
  // Makes the server route add fail through fail_.
  bool fail_routes;  // the server route add fails
  // Whether the relay callback should have run at all.
  bool relay_started;
};

class RelayStartTest : public HostChangesTest, public ::testing::WithParamInterface<RelayStartCase> {};

// The relay callback snapshots the tool runs, log lines, recovery directory, proxy and CN adds at
// the moment it is called.
TEST_P(RelayStartTest, RightAfterTheRoutesBeforeEveryLaterStep) {
  const auto& c = GetParam();
  if (c.mode == Mode::Smart && ::geteuid() != 0) GTEST_SKIP() << "the crash-recovery files belong to root: run as root";
  if (c.fail_routes) fail_ = {"add", "203.0.113.7"};
  bool stop = false;
  const auto respond = tools_.respond;
  tools_.respond = [&](const FakeHostTools::Call& call) {
    if (call.args == c.stop_during) stop = true;
    return respond(call);
  };
  // What had happened when the relay started.
  struct AtStart {
    std::vector<Args> tool_runs;
    std::vector<std::string> lines;
    bool recovery_files;
    bool proxy;
    std::size_t cn_routes;
  };
  std::vector<AtStart> starts;
  auto s = seams();
  auto changes = run(set_up_host(c.mode, "203.0.113.7", "utun4", s,
                                 {[&] { return stop; },
                                  [&] {
                                    // Runs synchronously inside the set-up, so the snapshot shows
                                    // exactly what preceded the relay start.
                                    starts.push_back({sync_args(), capture_.messages(), fs::exists(dir_),
                                                      proxy_rules_ != nullptr, tools_.async_calls.size()});
                                  }}));
  // A stop does not fail the set-up; only the failed server route does.
  EXPECT_EQ(changes.ok(), !c.fail_routes);
  if (!c.relay_started) {
    EXPECT_TRUE(starts.empty());
    return;
  }
  // The relay starts once, never again on later steps.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].tool_runs, kRouteAdds);
  EXPECT_THAT(starts[0].lines, ElementsAre("当前默认网关: 192.168.1.1，服务端 IP: 203.0.113.7"));
  EXPECT_FALSE(starts[0].recovery_files);
  EXPECT_FALSE(starts[0].proxy);
  EXPECT_EQ(starts[0].cn_routes, 0u);
  // Every later step followed it.
  if (c.stop_during.empty()) {
    EXPECT_GT(sync_args().size(), kRouteAdds.size());
    EXPECT_EQ(proxy_rules_ != nullptr, c.mode == Mode::Smart);
    EXPECT_EQ(tools_.async_calls.size(), c.mode == Mode::Smart ? 3u : 0u);
  }
}

// kRouteAdds[0] is the gateway query, so that case stops before any route. kRouteAdds[1] is the
// server add: the route step finishes, but the relay is skipped.
INSTANTIATE_TEST_SUITE_P(
    Modes, RelayStartTest,
    ::testing::Values(RelayStartCase{"Safe", Mode::Safe, {}, false, true},
                      RelayStartCase{"Smart", Mode::Smart, {}, false, true},
                      // The routes are one step: it ends, then the relay is skipped with the rest.
                      RelayStartCase{"SmartStoppedDuringTheRoutes", Mode::Smart, kRouteAdds[1], false, false},
                      RelayStartCase{"SafeStoppedDuringTheGateway", Mode::Safe, kRouteAdds[0], false, false},
                      RelayStartCase{"SafeRouteFailure", Mode::Safe, {}, true, false},
                      RelayStartCase{"TunnelOnly", Mode::TunnelOnly, {}, false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quillvane::engine
