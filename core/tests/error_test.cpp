/*
 * Checks how QuillvaneError renders itself and how it joins the engine's general error chain. Each
 * variant's display text is a fixed prefix plus its detail. The I/O variant also carries its
 * std::error_code and adds that code's message as a cause below its own text. context and to_error
 * turn a QuillvaneError into an Error whose chain lists the outermost message first. CoreResult
 * and CoreStatus convert to Result the same way and pass a value through untouched.
 */
#include "quillvane/core/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillvane::core {
namespace {

using Chain = std::vector<std::string>;

TEST(QuillvaneError, DisplayTexts) {
  struct Case {
    QuillvaneError error;
    std::string display;
  };
  // The two I/O cases use the library's own IoErrc codes, so their messages are fixed text, unlike
  // platform errno messages.
  const Case cases[] = {
      {QuillvaneError::io(make_error_code(IoErrc::unexpected_eof)), "I/O 错误: early eof"},
      {QuillvaneError::io(make_error_code(IoErrc::write_zero)), "I/O 错误: failed to write whole buffer"},
      {QuillvaneError::crypto("x"), "加密错误: x"},
      {QuillvaneError::handshake("y"), "握手失败: y"},
      {QuillvaneError::decode("z"), "数据包解码错误: z"},
      {QuillvaneError::auth_failed(), "认证失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(QuillvaneError, IoNamesItsStreamErrorAsCause) {
  const auto error = QuillvaneError::io(make_error_code(IoErrc::unexpected_eof));
  EXPECT_EQ(error.kind(), QuillvaneError::Kind::Io);
  EXPECT_EQ(error.io_error(), make_error_code(IoErrc::unexpected_eof));
  EXPECT_EQ(error.context("读取 IP 分配包失败").chain(),
            (Chain{"读取 IP 分配包失败", "I/O 错误: early eof", "early eof"}));

  // The message text of connection_reset differs between platforms, so the expected chain is built
  // from message() instead of a literal.
  const auto reset = QuillvaneError::io(std::make_error_code(std::errc::connection_reset));
  EXPECT_EQ(reset.to_error().chain(), (Chain{"I/O 错误: " + reset.io_error().message(), reset.io_error().message()}));
}

TEST(QuillvaneError, OtherVariantsHaveNoCause) {
  EXPECT_EQ(QuillvaneError::crypto("bad").context("step").chain(), (Chain{"step", "加密错误: bad"}));
  EXPECT_EQ(QuillvaneError::auth_failed().to_error().chain(), (Chain{"认证失败"}));
}

TEST(CoreResult, ConvertsIntoTheEngineChain) {
  // A CoreResult holding an error; context both converts it to Result<int> and puts "outer" in
  // front of the decode text.
  CoreResult<int> failed = QuillvaneError::decode("d");
  Result<int> r = std::move(failed).context("outer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), (Chain{"outer", "数据包解码错误: d"}));

  CoreResult<int> good = 5;
  // On success the context text is dropped and the value 5 arrives unchanged.
  Result<int> g = std::move(good).context("unused");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, 5);

  CoreStatus st = QuillvaneError::auth_failed();
  EXPECT_EQ(std::move(st).context("c").error().chain(), (Chain{"c", "认证失败"}));
}

}  // namespace
}  // namespace quillvane::core
