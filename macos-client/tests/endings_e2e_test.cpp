// Every ordinary way a run of the engine ends gives the private host back
// byte for byte: routes, /etc/resolv.conf and the crash-recovery directory.
// Ctrl+C after the reader of the engine's output has gone (`engine | tee`
// with the terminal closing `tee` first), a closed terminal (SIGHUP), SIGTERM
// with a resolver list the stand-in must take back as it printed it, and a
// kill followed by what the app does after it (route deletions, the cleanup
// script). A signal while the start-up is changing the host ends it after
// the step under way and undoes what was done, and the cleanup script of a
// killed engine runs once. The engine here embeds a short China list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quillvane/build_config.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "private_engine_host.hpp"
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

// One step of the engine held until the test lets it go. A wrapper is
// bind-mounted over one of the build's stand-ins and runs a copy of it;
// the first run whose arguments begin with `match` first creates "held" and
// waits (at most 60 s) for "release". The engine starts its tools with a
// clean environment, so the wrapper reads what to hold from a file.
class HeldTool {
 public:
  static Result<HeldTool> hold(const std::string& tool, const std::string& match) {
    std::error_code ec;
    fs::remove_all(kDir, ec);
    fs::create_directories(kDir, ec);
    if (!ec) fs::copy_file(tool, kDir / "real", ec);
    if (ec) return Error("cannot copy " + tool + ": " + ec.message());
    std::ofstream(kDir / "match", std::ios::binary) << match;
    std::ofstream(kDir / "wrapper", std::ios::binary) << wrapper_text();
    fs::permissions(kDir / "real", fs::perms(0755), ec);
    fs::permissions(kDir / "wrapper", fs::perms(0755), ec);
    if (auto why = quillvane::testing::bind_over(kDir / "wrapper", tool)) return Error(*why);
    return HeldTool(tool);
  }

  HeldTool(HeldTool&& o) noexcept : tool_(std::exchange(o.tool_, {})) {}
  HeldTool& operator=(HeldTool&&) = delete;
  ~HeldTool() {
    if (tool_.empty()) return;
    release();
    ::umount2(tool_.c_str(), MNT_DETACH);
  }

  bool wait_until_held(std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!fs::exists(kDir / "held") && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return fs::exists(kDir / "held");
  }

  void release() const { std::ofstream(kDir / "release"); }

 private:
  explicit HeldTool(std::string tool) : tool_(std::move(tool)) {}

  static std::string wrapper_text() {
    const std::string dir = kDir.string();
    return "#!/bin/sh\n"
           "if [ ! -e " + dir + "/held ]; then\n"
           "  case \"$*\" in\n"
           "    \"$(cat " + dir + "/match)\"*)\n"
           "      : >" + dir + "/held\n"
           "      i=0\n"
           "      while [ ! -e " + dir + "/release ] && [ \"$i\" -lt 600 ]; do sleep 0.1; i=$((i + 1)); done ;;\n"
           "  esac\n"
           "fi\n"
           "exec " + dir + "/real \"$@\"\n";
  }

  // On the private tmpfs over /run.
  inline static const fs::path kDir = "/run/qv-held-tool";
  std::string tool_;
};

// A signal that lands while the start-up changes the host: the run of a tool
// that is held when it comes.
struct StartUpSignalCase {
  const char* name;
  std::vector<std::string> flags;
  bool during_dns_switch;  // else while the split routes are added
};

class StartUpSignalE2e : public PrivateHostE2e, public ::testing::WithParamInterface<StartUpSignalCase> {};

TEST_P(StartUpSignalE2e, TheStepUnderWayEndsThenWhatWasDoneIsUndone) {
  const StartUpSignalCase& c = GetParam();
  const HostState before = host_->state();
  auto held = c.during_dns_switch ? HeldTool::hold(build::kNetworksetupPath, "-setdnsservers")
                                  : HeldTool::hold(build::kRoutePath, "add -net 0.0.0.0/1");
  ASSERT_TRUE(held) << held.error().message();
  auto started = BackgroundProcess::start(PrivateEngineHost::engine_argv(c.flags), nullptr, PrivateEngineHost::engine_env());
  ASSERT_TRUE(started) << started.error().message();
  BackgroundProcess& engine = *started;
  ASSERT_TRUE(held->wait_until_held(kStartUpLimit)) << engine.output();

  ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
  // Taken in by the engine before the held step can end.
  const auto deadline = Clock::now() + 10s;
  while (pending(engine.pid(), SIGTERM) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  held->release();
  EXPECT_EQ(engine.wait(kTeardownLimit), 0) << engine.output();

  const auto lines = engine_lines(engine.output());
  EXPECT_THAT(lines, Not(Contains(kTunnelUp))) << engine.output();
  const auto signalled = std::find(lines.begin(), lines.end(), "收到 SIGTERM，正在断开...");
  ASSERT_NE(signalled, lines.end()) << engine.output();
  ASSERT_NE(signalled, lines.begin()) << engine.output();
  // The held step finished and nothing after it ran.
  EXPECT_THAT(*(signalled - 1), StartsWith(c.during_dns_switch ? "DNS 已切换: " : "当前默认网关: ")) << engine.output();
  std::vector<std::string> teardown{"收到 SIGTERM，正在断开...", "隧道已断开"};
  if (c.during_dns_switch) {
    teardown.push_back(dns_restored_line());
    if (smart_mode(c.flags)) {
      for (const auto& line : smart_teardown_lines()) teardown.push_back(line);
    }
  }
  teardown.push_back("路由已清理");
  EXPECT_THAT(std::vector<std::string>(signalled, lines.end()), ElementsAreArray(teardown)) << engine.output();
  EXPECT_EQ(host_->state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartUpSignalE2e,
    ::testing::Values(StartUpSignalCase{"SafeDuringTheSplitRoutes", {"--route-all"}, false},
                      StartUpSignalCase{"SafeDuringTheDnsSwitch", {"--route-all"}, true},
                      StartUpSignalCase{"SmartDuringTheSplitRoutes", {"--smart"}, false},
                      StartUpSignalCase{"SmartDuringTheDnsSwitch", {"--smart"}, true}),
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
