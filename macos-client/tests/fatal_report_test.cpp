/*
 * Checks how render_fatal_report lays out an error and its chain of causes, and that finish writes
 * each kind of Outcome to the right stream and returns its exit status. One cause is shown
 * unnumbered; several are numbered from 0. Temporary files stand in for the two streams.
 */
#include "startup/fatal_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "startup/abort.hpp"
#include "startup/outcome.hpp"

namespace quillvane::engine {
namespace {

TEST(FatalReport, Layouts) {
  EXPECT_EQ(render_fatal_report(Error("PSK 必须是有效的十六进制字符串: Odd number of digits")),
            "Error: PSK 必须是有效的十六进制字符串: Odd number of digits\n");
  EXPECT_EQ(render_fatal_report(Error("Connection reset by peer").context("TLS 握手失败")),
            "Error: TLS 握手失败\n\nCaused by:\n    Connection reset by peer\n");
  // The last context added becomes the headline; the causes follow from the most recent context
  // inward, ending with the root error.
  EXPECT_EQ(render_fatal_report(Error("Operation not permitted")
                                    .context("ioctl(TUNSETIFF) failed")
                                    .context("open /dev/net/tun")
                                    .context("创建 utun 设备失败（请用 sudo 运行）")),
            "Error: 创建 utun 设备失败（请用 sudo 运行）\n\nCaused by:\n"
            "    0: open /dev/net/tun\n"
            "    1: ioctl(TUNSETIFF) failed\n"
            "    2: Operation not permitted\n");
}

// Each ending writes its text to the right stream and maps to its status.
TEST(Finish, StatusesAndStreams) {
  struct Case {
    Outcome outcome;
    int status;
    std::string out;
    std::string err;
  };
  // Success and help exit with 0, a command-line error with its own status (2 here), a failed
  // Status with 1 and an abort with 101.
  const std::vector<Case> cases{
      {Status{}, 0, "", ""},
      {Status{Error("cause").context("解析服务端地址失败")}, 1, "",
       "Error: 解析服务端地址失败\n\nCaused by:\n    cause\n"},
      {CommandLineExit{0, "help text\n", ""}, 0, "help text\n", ""},
      {CommandLineExit{2, "", "error: bad\n"}, 2, "", "error: bad\n"},
      {Aborted{"注册 SIGTERM 处理器失败"}, 101, "", abort_text("注册 SIGTERM 处理器失败")},
  };
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(finish(c.outcome, out, err), c.status);
    auto read_all = [](std::FILE* f) {
      // Writing left the position at the end, so the file is rewound before reading it back, then
      // closed.
      std::rewind(f);
      std::string text;
      for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
      std::fclose(f);
      return text;
    };
    EXPECT_EQ(read_all(out), c.out);
    EXPECT_EQ(read_all(err), c.err);
  }
}

}  // namespace
}  // namespace quillvane::engine
