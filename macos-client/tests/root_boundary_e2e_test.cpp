// The set-user-ID engine, run by throwaway unprivileged uids in a private
// host: only root and the user the set-up recorded may use it, it runs no tool
// that anyone but root could have changed, and it ignores the caller's umask.
// The recorded-user file, the set-user-ID copy of the engine and the altered
// tools exist only in the private mount namespace.
#include <gtest/gtest.h>

#include <quillvane/build_config.hpp>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "private_engine_host.hpp"
#include "host/root_boundary.hpp"
#include "quillvane/testing/private_host.hpp"

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using quillvane::testing::BackgroundProcess;
using testing::catches;
using testing::HostState;
using testing::PrivateEngineHost;
using namespace std::chrono_literals;

// On the private /run, in a tmpfs of its own that allows set-user-ID.
const std::string kSuidDir = "/run/qv-suid";
const std::string kSuidEngine = kSuidDir + "/quillvane-macos";
const std::string kRefusal = "只有 root 和完成权限设置的用户可以运行本程序";

// A uid that names nobody on this machine.
uid_t unused_uid(uid_t from) {
  uid_t uid = from;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

std::optional<std::string> mount_suid_dir() {
  fs::create_directories(kSuidDir);
  if (::mount("qv-suid", kSuidDir.c_str(), "tmpfs", MS_NODEV, "mode=0755") != 0) return std::strerror(errno);
  fs::copy_file(QV_ENGINE_BIN, kSuidEngine);
  if (::chown(kSuidEngine.c_str(), 0, 0) != 0 || ::chmod(kSuidEngine.c_str(), 04755) != 0) return std::strerror(errno);
  return std::nullopt;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// A field of /proc/PID/status ("Threads", "State"), or the empty text.
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 2);
  }
  return {};
}

// The most threads `pid` had at once, looked at as often as possible until
// it ended (left unreaped) or `limit` passed.
int peak_threads(pid_t pid, std::chrono::seconds limit) {
  int peak = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string state = status_field(pid, "State");
    if (state.empty() || state.front() == 'Z') break;
    const std::string threads = status_field(pid, "Threads");
    if (!threads.empty()) peak = std::max(peak, std::stoi(threads));
  }
  return peak;
}

class RootBoundaryE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto why = PrivateEngineHost::enter()) {
      setup_problem_ = *why;
      return;
    }
    const std::string sudoers_dir = fs::path(build::kEngineUserFile).parent_path();
    if (!fs::is_directory(sudoers_dir)) {
      setup_problem_ = sudoers_dir + " does not exist here";
    } else if (auto no_tmpfs = quillvane::testing::tmpfs_at(sudoers_dir)) {
      setup_problem_ = *no_tmpfs;
    } else if (auto no_suid = mount_suid_dir()) {
      setup_problem_ = "set-user-ID tmpfs: " + *no_suid;
    } else if (::access("/usr/bin/setpriv", X_OK) != 0) {
      setup_problem_ = "setpriv is missing";
    }
  }

  void SetUp() override {
    if (!setup_problem_.empty()) GTEST_SKIP() << "cannot make the private host: " << setup_problem_;
    // The refusals below must come from the tools each case plants, not from
    // a build tree that lies below a shared /tmp.
    if (auto tools = check_root_only_path(build::kRoutePath); !tools) {
      GTEST_SKIP() << "the engine refuses this build tree's tools: " << tools.error().message();
    }
    auto host = PrivateEngineHost::create();
    ASSERT_TRUE(host) << host.error().message();
    host_.emplace(std::move(*host));
    before_ = host_->state();
    (void)::unlink(build::kEngineUserFile);
  }

  void TearDown() override {
    if (!shadowed_tools_.empty()) {
      EXPECT_EQ(::umount2(shadowed_tools_.c_str(), MNT_DETACH), 0);
    }
  }

  // The tools' directory covered, until the test ends, by a root-owned tmpfs
  // holding copies of its files, which the test may then change.
  void shadow_tools_dir() {
    const std::string tools_dir = fs::path(build::kRoutePath).parent_path();
    const std::string copies = "/run/qv-tools";
    fs::remove_all(copies);
    fs::create_directories(copies);
    fs::copy(tools_dir, copies);
    ASSERT_EQ(quillvane::testing::tmpfs_at(tools_dir), std::nullopt);
    shadowed_tools_ = tools_dir;
    fs::copy(copies, tools_dir);
  }

  void record_user(uid_t uid) { write_file(build::kEngineUserFile, std::to_string(uid) + "\n"); }

  // The set-user-ID engine started by `uid`, through `before` (a program and
  // its arguments that ends by running the rest) when given.
  BackgroundProcess start_as(uid_t uid, const std::vector<std::string>& flags,
                             std::vector<std::string> before = {}) {
    const std::string id = std::to_string(uid);
    before.insert(before.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", kSuidEngine});
    auto engine = host_->start_engine_with(before, flags);
    EXPECT_TRUE(engine) << engine.error().message();
    return std::move(*engine);
  }

  // The engine ended with status 1, saying `why`, before it touched the
  // network or the host.
  void expect_refused_before_any_change(BackgroundProcess& engine, const std::string& why) {
    const auto status = engine.wait(30s);
    ASSERT_TRUE(status) << "still running:\n" << engine.output();
    EXPECT_EQ(*status, 1) << engine.output();
    EXPECT_NE(engine.output().find("Error: "), std::string::npos) << engine.output();
    EXPECT_NE(engine.output().find(why), std::string::npos) << engine.output();
    EXPECT_EQ(engine.output().find("TCP 连接到"), std::string::npos) << engine.output();
    EXPECT_EQ(host_->state(), before_);
  }

  // True once the split routes are in place and the engine catches SIGTERM
  // (it is up and may be stopped); false when it ended or a minute passed.
  bool wait_until_routed(BackgroundProcess& engine) {
    for (int i = 0; i < 1200 && engine.running(); ++i) {
      if (testing::ip({"-4", "route", "show", "0.0.0.0/1"}).find("0.0.0.0/1") != std::string::npos &&
          catches(engine.pid(), SIGTERM)) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  inline static std::string setup_problem_;
  std::optional<PrivateEngineHost> host_;
  HostState before_;
  std::string shadowed_tools_;
};

TEST_F(RootBoundaryE2e, AnyoneButRootAndTheRecordedUserIsRefusedBeforeAnyChange) {
  const uid_t user = unused_uid(42100);
  const uid_t other = unused_uid(user + 1);
  struct Case {
    std::function<void()> arrange;
    uid_t caller;
    std::string why;
  };
  const Case cases[] = {
      {[&] { record_user(user); }, other, "权限设置记录的用户是 uid " + std::to_string(user)},
      {[] {}, user, build::kEngineUserFile},
      {[&] { write_file(build::kEngineUserFile, "x\n"); }, user, "不是一个 uid"},
      {[&] {
         record_user(user);
         ASSERT_EQ(::chown(build::kEngineUserFile, other, other), 0);
       },
       user, "不属于 root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    (void)::unlink(build::kEngineUserFile);
    c.arrange();
    auto engine = start_as(c.caller, {"--route-all"});
    expect_refused_before_any_change(engine, kRefusal + "（当前用户 uid " + std::to_string(c.caller) + "）");
    EXPECT_NE(engine.output().find(c.why), std::string::npos) << engine.output();
  }
}

// Each tool is checked; the route stand-in stands for all of them here.
TEST_F(RootBoundaryE2e, ToolThatTheUserCouldRewriteIsRefusedNamingItsPath) {
  const uid_t user = unused_uid(42100);
  record_user(user);
  const std::string tool = build::kRoutePath;
  const std::string tools_dir = fs::path(tool).parent_path();
  ASSERT_NO_FATAL_FAILURE(shadow_tools_dir());
  struct Case {
    std::string path;  // what the user could write
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {
      {tool, 0755, user},        // the tool is the user's
      {tool, 0777, 0},           // anyone may write the tool
      {tools_dir, 01777, 0},     // anyone may replace it (sticky or not)
      {tools_dir, 0775, 0},      // its group may replace it
      {tools_dir, 0755, user},   // the directory is the user's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    auto engine = start_as(user, {"--route-all"});
    expect_refused_before_any_change(engine, "拒绝以 root 身份运行 " + tool);
    EXPECT_NE(engine.output().find(c.path + " "), std::string::npos) << engine.output();
    ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), 0755), 0);
  }
}

// The tool path leads through links: every directory on the way counts, the
// one holding a link in the middle of the chain as much as the others, and
// the walk gives up after as many links as the kernel would follow.
TEST_F(RootBoundaryE2e, ToolReachedThroughALinkInADirectoryTheUserCouldChangeIsRefusedNamingIt) {
  const uid_t user = unused_uid(42100);
  record_user(user);
  const std::string tool = build::kRoutePath;
  ASSERT_NO_FATAL_FAILURE(shadow_tools_dir());
  // tool -> <links>/mid/route -> <links>/real/route, the real stand-in.
  const std::string links = "/run/qv-links";
  const std::string mid = links + "/mid";
  const std::string real = links + "/real/route";
  fs::remove_all(links);
  for (const std::string& dir : {links, mid, links + "/real", links + "/many"}) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  fs::copy_file(tool, real);
  fs::remove(tool);
  fs::create_symlink(mid + "/route", tool);
  fs::create_symlink(real, mid + "/route");
  // A chain of `count` more links in <links>/many, ending at the real stand-in.
  const auto lengthen = [&](int count) {
    for (const auto& entry : fs::directory_iterator(links + "/many")) fs::remove(entry.path());
    std::string next = real;
    for (int i = 0; i < count; ++i) {
      const std::string link = links + "/many/" + std::to_string(i);
      fs::create_symlink(next, link);
      next = link;
    }
    fs::remove(mid + "/route");
    fs::create_symlink(next, mid + "/route");
  };
  struct Case {
    const char* what;
    uid_t mid_owner;
    mode_t mid_mode;
    int more_links;   // beyond the two of the chain
    std::string why;  // the refusal's cause, or empty when served
  };
  const Case cases[] = {
      {"middle link in the user's directory", user, 0755, 0, mid + " 不属于 root（属于 uid " + std::to_string(user) + "）"},
      {"middle link where a group may write", 0, 0775, 0, mid + " 可被组或其他用户写入"},
      {"middle link where anyone may write", 0, 01777, 0, mid + " 可被组或其他用户写入"},
      {"a chain only root could change", 0, 0755, 38, ""},
      {"one link more than the kernel follows", 0, 0755, 39, tool + " 经过的符号链接超过 40 个"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(mid.c_str(), c.mid_owner, 0), 0);
    ASSERT_EQ(::chmod(mid.c_str(), c.mid_mode), 0);
    lengthen(c.more_links);
    if (c.why.empty()) {
      auto engine = start_as(user, {});
      EXPECT_TRUE(engine.wait_for_output("TCP 连接到", 60s)) << engine.output();
      EXPECT_EQ(engine.output().find(kRefusal), std::string::npos) << engine.output();
      continue;
    }
    auto engine = start_as(user, {"--route-all"});
    expect_refused_before_any_change(engine, "拒绝以 root 身份运行 " + tool);
    EXPECT_NE(engine.output().find(c.why), std::string::npos) << engine.output();
  }
}

// The recorded user gets past both checks (tunnel-only mode runs no tool and
// needs nothing from outside the namespaces).
TEST_F(RootBoundaryE2e, RecordedUserWithRootOnlyToolsIsServed) {
  const uid_t user = unused_uid(42100);
  record_user(user);
  auto engine = start_as(user, {});
  EXPECT_TRUE(engine.wait_for_output("TCP 连接到", 60s)) << engine.output();
  EXPECT_EQ(engine.output().find(kRefusal), std::string::npos) << engine.output();
}

// Files the engine or its tools create must not inherit the caller's umask.
TEST_F(RootBoundaryE2e, EngineSetsItsUmaskWhateverTheCallerHad) {
  const uid_t user = unused_uid(42100);
  record_user(user);
  const mode_t old = ::umask(0);
  auto engine = start_as(user, {});
  ::umask(old);
  ASSERT_TRUE(engine.wait_for_output("TCP 连接到", 60s)) << engine.output();
  std::ifstream status("/proc/" + std::to_string(engine.pid()) + "/status");
  std::string umask_line;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) umask_line = line;
  }
  EXPECT_EQ(umask_line, "Umask:\t0022");
}

// A caller's variable must not size a root process: the refusal comes before
// the runtime, and the count is ignored when set-user-ID for another user.
TEST_F(RootBoundaryE2e, WorkerThreadsVariableNeitherOutrunsTheRefusalNorSizesASetUserIdEngine) {
  const uid_t user = unused_uid(42100);
  const uid_t other = unused_uid(user + 1);
  record_user(user);
  const std::vector<std::string> many = {"/usr/bin/env", "QUILLVANE_WORKER_THREADS=3000", "/usr/bin/prlimit",
                                         "--nproc=30:30"};
  auto refused = start_as(other, {"--route-all"}, many);
  EXPECT_LE(peak_threads(refused.pid(), 60s), 2) << refused.output();
  expect_refused_before_any_change(refused, kRefusal + "（当前用户 uid " + std::to_string(other) + "）");

  auto served = start_as(user, {}, many);
  ASSERT_TRUE(served.wait_for_output("TCP 连接到", 60s)) << served.output();
  const std::string threads = status_field(served.pid(), "Threads");
  ASSERT_FALSE(threads.empty());
  EXPECT_LT(std::stoi(threads), 200) << "the variable was not ignored";
}

// The recorded user may set limits and ignore signals before starting the
// engine: with no file able to grow, the resolver file is still never left
// short, and the engine ends its run as any failed step ends it.
TEST_F(RootBoundaryE2e, ResolverFileComesBackWholeWhateverLimitsAndSignalsTheCallerSet) {
  const uid_t user = unused_uid(42100);
  record_user(user);
  // With no file able to grow, its output is lost too: its handlers (which
  // come after the tunnel-up line) tell that it is up.
  auto engine = start_as(user, {"--route-all"},
                         {"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\"", "/usr/bin/prlimit", "--fsize=0:0"});
  bool up = false;
  for (int i = 0; i < 1200 && !up && engine.running(); ++i) {
    up = catches(engine.pid(), SIGTERM);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (up) engine.signal(SIGTERM);
  const auto status = engine.wait(60s);
  ASSERT_TRUE(status) << "still running, up: " << up;
  EXPECT_EQ(host_->state().resolv_conf, before_.resolv_conf) << "up: " << up << ", status " << *status;
  if (!up) {
    EXPECT_EQ(*status, 1);
  }
}

// Started with its standard streams closed (`<&- >&- 2>&-`), the engine
// still runs its tools: it sets its routes and removes them at the end.
TEST_F(RootBoundaryE2e, EngineWithClosedStandardStreamsSetsAndRemovesItsRoutes) {
  auto engine = host_->start_engine_with({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", QV_ENGINE_BIN},
                                         {"--route-all"});
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_TRUE(wait_until_routed(*engine)) << "the split routes never came, or the engine ended: " << host_->state();
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(engine->pid()) + "/fd/" + std::to_string(fd), ec).string(),
              "/dev/null")
        << "descriptor " << fd;
  }
  engine->signal(SIGTERM);
  const auto status = engine->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(host_->state(), before_);
}

}  // namespace
}  // namespace quillvane::engine
