// Every ordinary way a run of the engine ends gives the private host back
// byte for byte: routes, /etc/resolv.conf and the crash-recovery directory.
// Ctrl+C after the reader of the engine's output has gone (`engine | tee`
// with the terminal closing `tee` first), a closed terminal (SIGHUP), SIGTERM
// with a resolver list the stand-in must take back as it printed it, and a
// kill followed by what the app does after it (route deletions, the cleanup
// script). A signal while the start-up is changing the host ends it after
// the step under way and undoes what was done (of the China routes, those
// that were added); the node closing the tunnel then does the same and the
// start fails. The cleanup script of a killed engine runs once. The engine
// here embeds a short China list (one case runs the build's whole one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quillvane/build_config.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "private_engine_host.hpp"
#include "wrapped_tool.hpp"
#include "quillvane/testing/private_host.hpp"
#include "host/smart.hpp"

extern char** environ;

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using quillvane::testing::BackgroundProcess;
using testing::catches;
using testing::engine_lines;
using testing::HostState;
using testing::PrivateEngineHost;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartUpLimit = 240s;
constexpr auto kTeardownLimit = 240s;
const std::string kTunnelUp = "VPN 隧道已启动，按 Ctrl+C 断开";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t short_list_length() {
  static const std::size_t n = smart::load_cn_cidrs(read_file(QV_SHORT_CN_LIST)).size();
  return n;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// The engine with its standard output and error going into a pipe that the
// test reads, as `engine | tee` has it, and can close.
class PipedEngine {
 public:
  static Result<PipedEngine> start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    ::posix_spawnattr_setpgroup(&attr, 0);  // signals meant for the test never reach it
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);  // the first of a name wins
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return Error("cannot start " + argv[0]);
    }
    return PipedEngine(pid, fds[0]);
  }

  PipedEngine(PipedEngine&& o) noexcept : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)) {}
  PipedEngine& operator=(PipedEngine&&) = delete;
  ~PipedEngine() {
    close_pipe();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the output holds `needle`; false on time-out or end of output.
  bool read_until(const std::string& needle, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The reader goes away: every later write of the engine meets a closed pipe.
  void close_pipe() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<int> wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_ && Clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = decode_status(raw);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

 private:
  PipedEngine(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
  std::string output_;
  std::optional<int> status_;
};

enum class Ending {
  CtrlCAfterTheOutputClosed,
  Sighup,
  SigtermWithAScopedResolver,
  KillThenTheAppsCleanup,
};

struct EndingCase {
  const char* name;
  std::vector<std::string> flags;
  Ending ending;
};

bool smart_mode(const std::vector<std::string>& flags) {
  return std::find(flags.begin(), flags.end(), "--smart") != flags.end();
}

// Each test in a fresh private host with the test node.
class PrivateHostE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PrivateEngineHost::enter()) GTEST_SKIP() << "cannot make a private host here: " << *why;
    QV_SKIP_WITHOUT_NETNS();
    auto host = PrivateEngineHost::create();
    ASSERT_TRUE(host) << host.error().message();
    host_.emplace(std::move(*host));
  }

  std::string dns_restored_line(const std::string& old_servers = "192.0.2.53, 192.0.2.54") const {
    return "DNS 已恢复: " + host_->uplink() + " → " + old_servers;
  }

  static std::vector<std::string> smart_teardown_lines() {
    const auto cidrs = std::to_string(short_list_length());
    return {"智能路由清理：删除 " + cidrs + " 条 CN CIDR 路由…", "智能路由已清理"};
  }

  std::optional<PrivateEngineHost> host_;
};

class EndingsE2e : public PrivateHostE2e, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // A resolver list as routers hand it out: a link-local IPv6 server with its
  // scope, a tab after the keyword, a comment after a server, blanks in front
  // of one, and other lines between them.
  std::string scoped_resolv_conf() const {
    return "# resolver of the private host\nnameserver\t192.0.2.53\noptions ndots:1\nnameserver fe80::1%" +
           host_->uplink() + " # the router\nsearch quillvane.test\n  nameserver 192.0.2.54\n";
  }

  std::string old_servers(Ending ending) const {
    if (ending != Ending::SigtermWithAScopedResolver) return "192.0.2.53, 192.0.2.54";
    return "192.0.2.53, fe80::1%" + host_->uplink() + ", 192.0.2.54";
  }

  // Waits until the engine catches `sig`, then sends it.
  static void send(pid_t pid, int sig) {
    const auto deadline = Clock::now() + 10s;
    while (!catches(pid, sig) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(catches(pid, sig)) << "the engine never caught signal " << sig;
    ASSERT_EQ(::kill(pid, sig), 0);
  }

  // The engine's lines after the tunnel-up line, when it ended by `signal_line`.
  std::vector<std::string> teardown_lines(const EndingCase& c, const std::string& signal_line) const {
    std::vector<std::string> out{signal_line, "隧道已断开", dns_restored_line(old_servers(c.ending))};
    if (smart_mode(c.flags)) {
      for (const auto& line : smart_teardown_lines()) out.push_back(line);
    }
    out.push_back("路由已清理");
    return out;
  }

  static std::vector<std::string> after_tunnel_up(const std::string& output) {
    const auto lines = engine_lines(output);
    const auto up = std::find(lines.begin(), lines.end(), kTunnelUp);
    if (up == lines.end()) return {};
    return {up + 1, lines.end()};
  }

  // What the app does once the engine is gone: the three routes, then in
  // smart mode the cleanup script and both recovery files.
  void run_the_apps_cleanup() {
    const std::string route = build::kRoutePath;
    for (const std::vector<std::string>& args : {std::vector<std::string>{route, "delete", testing::kNodeIp},
                                                 std::vector<std::string>{route, "delete", "-net", "0.0.0.0/1"},
                                                 std::vector<std::string>{route, "delete", "-net", "128.0.0.0/1"}}) {
      quillvane::testing::run_command(args);  // the split routes went with the tunnel interface
    }
    const fs::path dir = build::kRecoveryDir;
    const auto script = quillvane::testing::run_command({"/bin/sh", dir / build::kRecoveryScriptName}, 120s);
    EXPECT_TRUE(script.ok()) << script.output;
    std::error_code ec;
    fs::remove(dir / build::kRecoveryScriptName, ec);
    fs::remove(dir / build::kRecoveryGatewayName, ec);
  }
};

TEST_P(EndingsE2e, TheHostIsGivenBack) {
  const EndingCase& c = GetParam();
  if (c.ending == Ending::SigtermWithAScopedResolver) {
    std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << scoped_resolv_conf();
  }
  const HostState before = host_->state();
  const auto argv = PrivateEngineHost::engine_argv(c.flags);

  if (c.ending == Ending::CtrlCAfterTheOutputClosed) {
    auto engine = PipedEngine::start(argv, PrivateEngineHost::engine_env());
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(engine->read_until(kTunnelUp, kStartUpLimit)) << engine->output();
    engine->close_pipe();
    ASSERT_NO_FATAL_FAILURE(send(engine->pid(), SIGINT));
    EXPECT_EQ(engine->wait(kTeardownLimit), 0) << engine->output();
  } else {
    auto started = BackgroundProcess::start(argv, nullptr, PrivateEngineHost::engine_env());
    ASSERT_TRUE(started) << started.error().message();
    BackgroundProcess& engine = *started;
    ASSERT_TRUE(engine.wait_for_output(kTunnelUp, kStartUpLimit)) << engine.output();
    if (c.ending == Ending::KillThenTheAppsCleanup) {
      engine.signal(SIGKILL);
      EXPECT_EQ(engine.wait(kTeardownLimit), 128 + SIGKILL);
      run_the_apps_cleanup();
    } else {
      const bool hangup = c.ending == Ending::Sighup;
      ASSERT_NO_FATAL_FAILURE(send(engine.pid(), hangup ? SIGHUP : SIGTERM));
      EXPECT_EQ(engine.wait(kTeardownLimit), 0) << engine.output();
      EXPECT_THAT(after_tunnel_up(engine.output()),
                  ElementsAreArray(teardown_lines(c, hangup ? "收到 SIGHUP，正在断开..." : "收到 SIGTERM，正在断开...")))
          << engine.output();
    }
  }
  EXPECT_EQ(host_->state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingsE2e,
    ::testing::Values(EndingCase{"SafeCtrlCAfterTheOutputClosed", {"--route-all"}, Ending::CtrlCAfterTheOutputClosed},
                      EndingCase{"SmartCtrlCAfterTheOutputClosed", {"--smart"}, Ending::CtrlCAfterTheOutputClosed},
                      EndingCase{"SafeSighup", {"--route-all"}, Ending::Sighup},
                      EndingCase{"SmartSighup", {"--smart"}, Ending::Sighup},
                      EndingCase{"SafeSigtermWithAScopedResolver", {"--route-all"}, Ending::SigtermWithAScopedResolver},
                      EndingCase{"SmartSigtermWithAScopedResolver", {"--smart"}, Ending::SigtermWithAScopedResolver},
                      EndingCase{"SmartKillThenTheAppsCleanup", {"--smart"}, Ending::KillThenTheAppsCleanup}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// True while `sig` waits to be delivered to `pid`.
bool pending(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1U) return true;
  }
  return false;
}

// The step of the start-up that a test holds: the run of a tool under way.
enum class Held { SplitRoutes, DnsSwitch, FirstCnBatch };

// The China list of an engine: the short one of the build's test engine, or
// the whole embedded one.
std::vector<std::string> cn_list(bool full) {
  return full ? smart::load_cn_cidrs() : smart::load_cn_cidrs(read_file(QV_SHORT_CN_LIST));
}

// The route children of China blocks among the route stand-in's runs whose
// arguments begin with `verb` ("add" or "delete"): their blocks, sorted.
std::vector<std::string> cn_route_runs(const std::vector<std::string>& runs, const std::string& verb) {
  std::vector<std::string> blocks;
  const std::string prefix = verb + " -net ";
  for (const auto& run : runs) {
    if (run.rfind(prefix, 0) != 0 || run.find("-interface") != std::string::npos) continue;
    const auto rest = run.substr(prefix.size());
    blocks.push_back(rest.substr(0, rest.find(' ')));
  }
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

std::vector<std::string> sorted_first(std::vector<std::string> list, std::size_t n) {
  list.resize(std::min(n, list.size()));
  std::sort(list.begin(), list.end());
  return list;
}

// The route stand-in, and the DNS stand-in when that is where the hold is,
// wrapped; the run that `held` names is held.
struct HeldStep {
  static Result<HeldStep> hold(Held held, const std::vector<std::string>& cn_blocks) {
    auto route = testing::WrappedTool::over(build::kRoutePath);
    if (!route) return std::move(route).error();
    HeldStep step{std::move(*route), std::nullopt};
    if (held == Held::DnsSwitch) {
      auto dns = testing::WrappedTool::over(build::kNetworksetupPath);
      if (!dns) return std::move(dns).error();
      step.dns.emplace(std::move(*dns));
      step.dns->hold("-setdnsservers");
    } else {
      step.route.hold(held == Held::SplitRoutes ? "add -net 0.0.0.0/1" : "add -net " + cn_blocks.front() + " ");
    }
    return step;
  }
  const testing::WrappedTool& held() const { return dns ? *dns : route; }

  testing::WrappedTool route;
  std::optional<testing::WrappedTool> dns;
};

// How the engine's line of the held step begins.
std::string held_step_line(Held held) {
  switch (held) {
    case Held::SplitRoutes: return "当前默认网关: ";
    case Held::DnsSwitch: return "DNS 已切换: ";
    case Held::FirstCnBatch: return "智能路由：加载 ";
  }
  return {};
}

// A signal that lands while the start-up changes the host: the run of a tool
// that is held when it comes.
struct StartUpSignalCase {
  const char* name;
  std::vector<std::string> flags;
  Held held;
  bool full_list;  // the engine with the whole China list
};

class StartUpSignalE2e : public PrivateHostE2e, public ::testing::WithParamInterface<StartUpSignalCase> {};

// The step under way ends, then the teardown undoes what was done and no
// more: it deletes the China routes of the batches that ran (none before
// them), each one that was added.
TEST_P(StartUpSignalE2e, TheStepUnderWayEndsThenWhatWasDoneIsUndone) {
  const StartUpSignalCase& c = GetParam();
  const HostState before = host_->state();
  const auto blocks = cn_list(c.full_list);
  auto held = HeldStep::hold(c.held, blocks);
  ASSERT_TRUE(held) << held.error().message();
  auto started = c.full_list ? host_->start_engine_with({QV_FULL_LIST_ENGINE_BIN}, c.flags) : host_->start_engine(c.flags);
  ASSERT_TRUE(started) << started.error().message();
  BackgroundProcess& engine = *started;
  ASSERT_TRUE(held->held().wait_until_held(kStartUpLimit)) << engine.output();

  ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
  // Taken in by the engine before the held step can end.
  const auto deadline = Clock::now() + 10s;
  while (pending(engine.pid(), SIGTERM) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  held->held().release();
  EXPECT_EQ(engine.wait(kTeardownLimit), 0) << engine.output();

  const auto lines = engine_lines(engine.output());
  EXPECT_THAT(lines, Not(Contains(kTunnelUp))) << engine.output();
  const auto signalled = std::find(lines.begin(), lines.end(), "收到 SIGTERM，正在断开...");
  ASSERT_NE(signalled, lines.end()) << engine.output();
  ASSERT_NE(signalled, lines.begin()) << engine.output();
  // The held step finished and nothing after it ran.
  EXPECT_THAT(*(signalled - 1), StartsWith(held_step_line(c.held))) << engine.output();
  const std::size_t cn_added = c.held == Held::FirstCnBatch ? std::min(smart::kRouteBatch, blocks.size()) : 0;
  std::vector<std::string> teardown{"收到 SIGTERM，正在断开...", "隧道已断开"};
  if (c.held != Held::SplitRoutes) {
    teardown.push_back(dns_restored_line());
    if (smart_mode(c.flags)) {
      teardown.push_back("智能路由清理：删除 " + std::to_string(cn_added) + " 条 CN CIDR 路由…");
      teardown.push_back("智能路由已清理");
    }
  }
  teardown.push_back("路由已清理");
  EXPECT_THAT(std::vector<std::string>(signalled, lines.end()), ElementsAreArray(teardown)) << engine.output();

  const auto runs = held->route.runs();
  EXPECT_EQ(cn_route_runs(runs, "add"), sorted_first(blocks, cn_added));
  EXPECT_EQ(cn_route_runs(runs, "delete"), sorted_first(blocks, cn_added));
  EXPECT_EQ(host_->state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartUpSignalE2e,
    ::testing::Values(StartUpSignalCase{"SafeDuringTheSplitRoutes", {"--route-all"}, Held::SplitRoutes, false},
                      StartUpSignalCase{"SafeDuringTheDnsSwitch", {"--route-all"}, Held::DnsSwitch, false},
                      StartUpSignalCase{"SmartDuringTheSplitRoutes", {"--smart"}, Held::SplitRoutes, false},
                      // Before the China routes.
                      StartUpSignalCase{"SmartDuringTheDnsSwitch", {"--smart"}, Held::DnsSwitch, false},
                      StartUpSignalCase{"SmartDuringTheFirstCnBatch", {"--smart"}, Held::FirstCnBatch, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The node closing the tunnel while a step of the start-up is held: the relay
// runs from the split routes on and sees it then. The step under way
// finishes, the rest of the start-up is skipped, there is no tunnel-up line,
// the teardown undoes what was done, and the start has failed: status 1 with
// its error report.
struct NodeClosingCase {
  const char* name;
  std::vector<std::string> flags;
  Held held;
};

class NodeClosingE2e : public PrivateHostE2e, public ::testing::WithParamInterface<NodeClosingCase> {};

TEST_P(NodeClosingE2e, DuringTheStartUpUndoesWhatWasDoneAndFails) {
  const NodeClosingCase& c = GetParam();
  const HostState before = host_->state();
  const auto blocks = cn_list(false);
  auto held = HeldStep::hold(c.held, blocks);
  ASSERT_TRUE(held) << held.error().message();
  auto started = host_->start_engine(c.flags);
  ASSERT_TRUE(started) << started.error().message();
  BackgroundProcess& engine = *started;
  ASSERT_TRUE(held->held().wait_until_held(kStartUpLimit)) << engine.output();

  host_->kill_node();
  EXPECT_TRUE(engine.wait_for_output("隧道转发结束", 60s)) << engine.output();
  held->held().release();
  EXPECT_EQ(engine.wait(kTeardownLimit), 1) << engine.output();
  EXPECT_THAT(engine.output(), HasSubstr("\nError: 隧道在启动完成前已断开\n")) << engine.output();

  auto lines = engine_lines(engine.output());
  // The uplink notices only at its next write, if at all.
  lines.erase(std::remove(lines.begin(), lines.end(), "上行任务退出"), lines.end());
  EXPECT_THAT(lines, Not(Contains(kTunnelUp))) << engine.output();
  const bool smart = smart_mode(c.flags);
  const std::string before_hold = smart ? "智能路由：加载 " + std::to_string(blocks.size()) + " 条 CN IPv4 CIDR，并发添加直连路由…"
                                        : "安全模式：所有 IPv4 流量通过 VPN";
  const auto at = std::find(lines.begin(), lines.end(), before_hold);
  ASSERT_NE(at, lines.end()) << engine.output();
  std::vector<std::string> rest{"下行任务退出", "隧道转发结束"};
  if (smart) {
    rest.push_back("智能路由直连规则已应用（" + std::to_string(blocks.size()) + " 条 CN 路由）");
  } else {
    rest.push_back("DNS 已切换: " + host_->uplink() + " → 8.8.8.8 / 1.1.1.1（原: 192.0.2.53, 192.0.2.54）");
  }
  rest.push_back("隧道已断开");
  rest.push_back(dns_restored_line());
  if (smart) {
    for (const auto& line : smart_teardown_lines()) rest.push_back(line);
  }
  rest.push_back("路由已清理");
  EXPECT_THAT(std::vector<std::string>(at + 1, lines.end()), ElementsAreArray(rest)) << engine.output();
  EXPECT_EQ(host_->state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NodeClosingE2e,
    ::testing::Values(NodeClosingCase{"SafeDuringTheDnsSwitch", {"--route-all"}, Held::DnsSwitch},
                      // The short list is one batch: all of it is added.
                      NodeClosingCase{"SmartDuringTheCnRoutes", {"--smart"}, Held::FirstCnBatch}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A smart-mode engine killed outright leaves its CN routes, the resolver at
// its proxy and its cleanup script. The script, run as the app runs it,
// gives both back and removes itself and the gateway file, so running it
// again later finds nothing and leaves the resolver of whatever network the
// host is on by then.
TEST_F(PrivateHostE2e, CleanupScriptOfAKilledEngineRunsOnce) {
  const HostState before = host_->state();
  auto started = host_->start_engine({"--smart"});
  ASSERT_TRUE(started) << started.error().message();
  BackgroundProcess& engine = *started;
  ASSERT_TRUE(engine.wait_for_output(kTunnelUp, kStartUpLimit)) << engine.output();
  engine.signal(SIGKILL);
  EXPECT_EQ(engine.wait(kTeardownLimit), 128 + SIGKILL);

  const std::string script = (fs::path(build::kRecoveryDir) / build::kRecoveryScriptName).string();
  const auto first = quillvane::testing::run_command({"/bin/sh", script}, 120s);
  EXPECT_TRUE(first.ok()) << first.output;
  const HostState after = host_->state();
  for (const auto& cidr : smart::load_cn_cidrs(read_file(QV_SHORT_CN_LIST))) {
    EXPECT_THAT(after.routes, Not(HasSubstr(cidr + " via"))) << after;
  }
  EXPECT_EQ(after.resolv_conf, before.resolv_conf);
  EXPECT_THAT(after.recovery, IsEmpty());

  const std::string elsewhere = "# resolver of another network\nnameserver 203.0.113.53\n";
  std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << elsewhere;
  quillvane::testing::run_command({"/bin/sh", script}, 120s);
  EXPECT_EQ(read_file("/etc/resolv.conf"), elsewhere);
}

}  // namespace
}  // namespace quillvane::engine
