// The engine's root-only walk over real files given POSIX ACLs, on the build
// tree's own file system. Needs root; skips without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "host/root_only_path.hpp"
#include "quillvane/testing/posix_acl.hpp"

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own beside the test program, mode 0755, removed
// at the end; the walk must pass the test program's directory.
class RootOnlyPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's files and set their ACLs";
    const std::string base = fs::canonical("/proc/self/exe").parent_path();
    if (auto s = check_root_only_path(base); !s) GTEST_SKIP() << "the test program lies where others could write";
    std::string pattern = base + "/root-only-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    ASSERT_EQ(::chmod(dir_->c_str(), 0755), 0);
  }

  void TearDown() override {
    if (dir_) fs::remove_all(*dir_);
  }

  std::optional<std::string> dir_;
};

// A named entry that may write, under the mask, shows as group write and is
// refused, a directory or a file alike, as the app refuses it; a masked-off
// entry and a default ACL (what new entries inherit) are not. The engine
// lets no group write at all, so it also refuses root's and the
// administrators' own entries, which the app lets pass.
TEST_F(RootOnlyPathTest, NamedAccessListEntryThatMayWriteIsRefused) {
  using namespace quillvane::testing;
  int n = 0;
  for (const RootOnlyAclCase& c : root_only_acl_cases(65534, 4242)) {
    SCOPED_TRACE(c.what);
    const std::string part = *dir_ + "/acl" + std::to_string(n++);
    const int err = make_root_only_acl_part(part, c);
    if (err == EOPNOTSUPP) GTEST_SKIP() << "this file system takes no access lists";
    ASSERT_EQ(err, 0) << std::strerror(err);
    const Status walk = check_root_only_path(c.is_dir ? part + "/quillvane-macos" : part);
    EXPECT_EQ(walk.ok(), c.engine_root_only);
    if (!walk) {
      EXPECT_EQ(walk.error().message(), part + " 可被组或其他用户写入");
    }
  }
}

}  // namespace
}  // namespace quillvane::engine
