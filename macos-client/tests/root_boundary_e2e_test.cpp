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

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "private_engine_host.hpp"
#include "host/root_boundary.hpp"
#include "quillvane/testing/private_host.hpp"

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using quillvane::testing::BackgroundProcess;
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

  void record_user(uid_t uid) { write_file(build::kEngineUserFile, std::to_string(uid) + "\n"); }

  // The set-user-ID engine started by `uid`.
  BackgroundProcess start_as(uid_t uid, const std::vector<std::string>& flags) {
    const std::string id = std::to_string(uid);
    auto engine = host_->start_engine_with(
        {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", kSuidEngine}, flags);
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

  inline static std::string setup_problem_;
  std::optional<PrivateEngineHost> host_;
  HostState before_;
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
  const std::string copies = "/run/qv-tools";
  fs::remove_all(copies);
  fs::create_directories(copies);
  fs::copy(tools_dir, copies);
  ASSERT_EQ(quillvane::testing::tmpfs_at(tools_dir), std::nullopt);
  fs::copy(copies, tools_dir);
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
  ASSERT_EQ(::umount2(tools_dir.c_str(), MNT_DETACH), 0);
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

}  // namespace
}  // namespace quillvane::engine
