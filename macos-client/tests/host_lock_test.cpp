// The host lock against a real directory: one holder at a time, the file gone
// once the holder lets go, and no lock in a directory others may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace
}  // namespace quillvane::engine
