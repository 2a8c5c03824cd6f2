// The Linux side of the access list rule, on directories of the test's own
// (setting an access ACL on one's own file needs no privilege).
#include <gtest/gtest.h>

#include <quillvane/core/access_list.hpp>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quillvane/testing/posix_acl.hpp"

namespace quillvane::core {
namespace {

using namespace quillvane::testing;

// Each test gets a fresh directory under the temp path, which is removed with everything in it
// afterwards.
class AccessListRule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-acl-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
};

TEST_F(AccessListRule, NamedEntriesThatMayWriteAsFarAsTheMaskAllowsCount) {
  struct Case {
    const char* what;
    std::vector<AclEntry> acl;  // empty: none set
    bool others_may_write;
  };
  // Permission values are rwx bits: 7 allows writing, 5 does not, and 3 is write and execute. Only
  // named entries count, and only after the mask: a named user with 7 under a mask of 5 ends at 5,
  // while the owning group's 7 is not counted.
  const Case cases[] = {
      {"no access list", {}, false},
      {"a named user who may write", acl_letting_user_write(65534), true},
      {"a named group that may write",
       {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 5, kAclNoId}, {kAclGroup, 3, 4242}, {kAclMask, 7, kAclNoId},
        {kAclOther, 5, kAclNoId}},
       true},
      {"a named user whose write the mask takes away",
       {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, 65534}, {kAclGroupObj, 5, kAclNoId}, {kAclMask, 5, kAclNoId},
        {kAclOther, 5, kAclNoId}},
       false},
      {"only the owning group may write",
       {{kAclUserObj, 7, kAclNoId}, {kAclUser, 5, 65534}, {kAclGroupObj, 7, kAclNoId}, {kAclMask, 7, kAclNoId},
        {kAclOther, 5, kAclNoId}},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses its own directory, d0, d1 and so on.
    const std::string path = dir_ + "/d" + std::to_string(n++);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    if (!c.acl.empty()) {
      if (const int err = set_access_acl(path, c.acl); err != 0) {
        // Skips the whole test when the file system rejects access lists.
        GTEST_SKIP() << "this file system takes no access lists: " << std::strerror(err);
      }
    }
    const core::AccessListWrite found = access_list_write(path.c_str());
    EXPECT_EQ(found.error, 0);
    EXPECT_EQ(found.others_may_write, c.others_may_write);
  }
}

TEST_F(AccessListRule, ALinkIsNotFollowedAndAMissingFileIsAnError) {
  const std::string target = dir_ + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  if (const int err = set_access_acl(target, acl_letting_user_write(65534)); err != 0) {
    GTEST_SKIP() << "this file system takes no access lists: " << std::strerror(err);
  }
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(access_list_write(target.c_str()).others_may_write);
  const core::AccessListWrite of_link = access_list_write(link.c_str());
  EXPECT_EQ(of_link.error, 0);
  // The link itself carries no access list, so reading it without following reports no write and
  // no error, unlike its target.
  EXPECT_FALSE(of_link.others_may_write);
  EXPECT_EQ(access_list_write((dir_ + "/missing").c_str()).error, ENOENT);
}

}  // namespace
}  // namespace quillvane::core
