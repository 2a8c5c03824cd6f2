// The host lock against a real directory: one holder at a time, the file gone
// once the holder lets go, no lock in a directory others may write, and the
// file that names the holder (its id and start time) while it holds the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include "host/host_lock.hpp"

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;

// Takes the lock in `dir` into `slot`: its error's outermost message, or
// the empty text when it was taken.
std::string take_into(const std::string& dir, std::optional<HostLock>& slot) {
  auto taken = take_host_lock(dir);
  if (!taken) return taken.error().message();
  slot.emplace(std::move(*taken));
  return {};
}

// The file that names the engine holding the host, as the app reads it.
constexpr const char* kHolderFile = "engine.pid";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's start time as the system keeps it: the 22nd field of
// /proc/self/stat, counted after the name's closing parenthesis.
std::string own_start_time() {
  const std::string stat = read_text("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// What the holder file says while this process holds the lock.
std::string own_holder_text() { return std::to_string(::getpid()) + " " + own_start_time() + "\n"; }

class HostLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the lock's directory must be root's";
    std::string pattern = (fs::temp_directory_path() / "qv-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    dir_ = base_ + "/quillvane";
  }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  std::string base_;
  std::string dir_;
};

TEST_F(HostLockTest, OneHolderAtATimeAndTheFileGoesWithTheLast) {
  std::optional<HostLock> first, second;
  ASSERT_EQ(take_into(dir_, first), "");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/" + kHostLockName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "no other user may open it, so none can hold it";

  EXPECT_EQ(take_into(dir_, second), kHostHeldMessage);
  EXPECT_FALSE(second);
  EXPECT_EQ(read_text(dir_ + "/" + kHolderFile), own_holder_text()) << "the refused taker wrote nothing";

  first.reset();
  EXPECT_FALSE(fs::exists(dir_ + "/" + kHostLockName));
  EXPECT_EQ(take_into(dir_, second), "");
}

TEST_F(HostLockTest, DirectoryOthersMayWriteIsRefused) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  std::optional<HostLock> lock;
  EXPECT_EQ(take_into(dir_, lock), "获取主机锁失败");
  EXPECT_FALSE(fs::exists(dir_ + "/" + kHostLockName));
}

// While it holds the lock the engine names itself in a root-owned file that
// anyone may read: its id and start time, which no later process with that id
// shares. A link or a stale file at the name is replaced, never followed; the
// holder removes the file before it lets go.
TEST_F(HostLockTest, TheHolderNamesItselfWhileItHoldsTheLock) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  const std::string target = base_ + "/target";
  std::ofstream(target) << "untouched";
  const std::string holder = dir_ + "/" + kHolderFile;
  ASSERT_EQ(::symlink(target.c_str(), holder.c_str()), 0);

  std::optional<HostLock> lock;
  ASSERT_EQ(take_into(dir_, lock), "");
  struct stat info {};
  ASSERT_EQ(::lstat(holder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(read_text(holder), own_holder_text());
  EXPECT_EQ(read_text(target), "untouched");

  lock.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(holder)));
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing left behind";

  // A stale file of a killed holder is replaced by the next one.
  std::ofstream(holder) << "1 1\n";
  ASSERT_EQ(take_into(dir_, lock), "");
  EXPECT_EQ(read_text(holder), own_holder_text());
}

}  // namespace
}  // namespace quillvane::engine
