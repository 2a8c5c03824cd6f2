/*
 * Checks that context wraps an error in a new outer message, so chain() lists the outermost
 * message first. It also checks that a Result holding a value passes it through and drops the
 * context text.
 */
#include "quillvane/core/result.hpp"

#include <gtest/gtest.h>

namespace quillvane {
namespace {

Result<int> fails() { return Error("connection refused"); }

TEST(Result, ContextChainsOutermostFirst) {
  Result<int> r = fails().context("TCP 连接失败");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"TCP 连接失败", "connection refused"}));

  // Each context call adds one level on the outside, so the last call comes first.
  Status s = Status(Error("inner")).context("middle").context("outer");
  EXPECT_EQ(s.error().chain(), (std::vector<std::string>{"outer", "middle", "inner"}));
}

TEST(Result, ValuePassesThroughContext) {
  Result<int> r = Result<int>(7).context("unused");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace quillvane
