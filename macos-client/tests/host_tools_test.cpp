// The real HostTools, with the tools pointed at small scripts of the test:
// argument vectors, the clean environment, the three output modes, exit
// statuses, start errors, descriptors, and the asynchronous spawn.
#include "host/host_tools.hpp"

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace quillvane::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SystemHostToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and test name so parallel runs and tests do not share a directory. The
    // directory is removed first to clear anything a killed run left behind.
    dir_ = fs::temp_directory_path() / ("qv-hosttools-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes an executable shell script and points the route tool at it.
  std::unique_ptr<HostTools> tools_running(const std::string& body) {
    const auto path = dir_ / "tool";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // Owner read, write and execute only; without the execute bit the tool would fail to start.
    fs::permissions(path, fs::perms::owner_all);
    ToolPaths paths = build_tool_paths();
    // Only the route tool is repointed; every other tool keeps its build path.
    paths[static_cast<std::size_t>(Tool::Route)] = path.string();
    return make_system_host_tools(io_, paths);
  }

  asio::io_context io_;
  fs::path dir_;
};

TEST_F(SystemHostToolsTest, ArgumentsArriveVerbatimWithoutAShell) {
  auto tools = tools_running(R"(for a in "$@"; do printf '<%s>\n' "$a"; done)");
  // Each argument would be split, expanded or substituted by a shell: a space, a command
  // substitution, quotes, an empty string, a newline and a glob. The script prints each one
  // between angle brackets, so the expected text shows that each arrived as exactly one unchanged
  // argv entry.
  auto r = tools->run(Tool::Route, {"a b", "$(touch /tmp/x)", "'\"", "", "line\nbreak", "*"}, OutputMode::Captured);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "<a b>\n<$(touch /tmp/x)>\n<'\">\n<>\n<line\nbreak>\n<*>\n");
  EXPECT_TRUE(r->success());
}

TEST_F(SystemHostToolsTest, ChildGetsOnlyTheCleanEnvironment) {
  ::setenv("QV_HOSTTOOLS_MARKER", "leak", 1);
  ::setenv("LD_PRELOAD", "/nonexistent.so", 1);
  // env prints the child's whole environment. Variables set in this process must be absent and the
  // fixed PATH and LANG present; both variables are unset straight after the run so later tests do
  // not see them.
  auto tools = tools_running("/usr/bin/env");
  auto r = tools->run(Tool::Route, {}, OutputMode::Captured);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("QV_HOSTTOOLS_MARKER");
  ASSERT_TRUE(r);
  EXPECT_THAT(r->out, HasSubstr("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"));
  EXPECT_THAT(r->out, HasSubstr("LANG=C\n"));
  EXPECT_THAT(r->out, Not(HasSubstr("QV_HOSTTOOLS_MARKER")));
  EXPECT_THAT(r->out, Not(HasSubstr("LD_PRELOAD")));
  EXPECT_THAT(r->out, Not(HasSubstr("HOME=")));
}

TEST_F(SystemHostToolsTest, CapturedKeepsStreamsApartAndStdinEmpty) {
  // cat runs first and reads standard input, so the script reaches its echoes and exit 3 only if
  // stdin is already at end of file.
  auto tools = tools_running("cat; echo out; echo err >&2; exit 3");
  auto r = tools->run(Tool::Route, {}, OutputMode::Captured);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->code, 3);
  EXPECT_FALSE(r->success());
}

TEST_F(SystemHostToolsTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each line is 36 characters plus a newline, 37 bytes, so each stream carries 3000 × 37 = 111000
  // bytes, more than a pipe buffer usually holds. Draining one stream to its end before reading
  // the other would leave the child blocked.
  auto tools = tools_running("i=0; while [ $i -lt 3000 ]; do echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; "
                             "echo yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy >&2; i=$((i+1)); done");
  auto r = tools->run(Tool::Route, {}, OutputMode::Captured);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 3000u * 37);
  EXPECT_EQ(r->err.size(), 3000u * 37);
}

TEST_F(SystemHostToolsTest, SignalEndIsNotSuccess) {
  // The shell sends SIGTERM to itself, so the result records no normal exit, and code holds the
  // signal number, 15.
  auto tools = tools_running("kill -TERM $$");
  auto r = tools->run(Tool::Route, {}, OutputMode::Discarded);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exited);
  EXPECT_EQ(r->code, 15);
  EXPECT_FALSE(r->success());
}

TEST_F(SystemHostToolsTest, StartFailuresAreOsErrors) {
  ToolPaths paths = build_tool_paths();
  // A missing file gives the system's ENOENT text in every output mode, as an error chain of
  // exactly one entry.
  paths[static_cast<std::size_t>(Tool::Route)] = (dir_ / "missing").string();
  auto tools = make_system_host_tools(io_, paths);
  for (auto mode : {OutputMode::Captured, OutputMode::Shared, OutputMode::Discarded}) {
    auto r = tools->run(Tool::Route, {}, mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{"No such file or directory"});
  }
  // Created by ofstream, so the script has no execute bit, and starting it fails with EACCES.
  std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
  paths[static_cast<std::size_t>(Tool::Route)] = (dir_ / "plain").string();
  auto r = make_system_host_tools(io_, paths)->run(Tool::Route, {}, OutputMode::Captured);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Permission denied");
}

TEST_F(SystemHostToolsTest, EngineDescriptorsAreNotInherited) {
  // Without O_CLOEXEC, this descriptor survives exec unless HostTools closes it itself; the number
  // being at least 3 means it is not a standard stream.
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  auto tools = tools_running("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi");
  auto r = tools->run(Tool::Route, {}, OutputMode::Captured);
  ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "closed\n");
}

TEST_F(SystemHostToolsTest, ChildrenRunInTheirOwnProcessGroup) {
  // Field 5 of /proc/PID/stat is the process group.
  auto tools = tools_running("read -r line < /proc/$$/stat; set -- ${line##*) }; echo \"$3\"");
  auto r = tools->run(Tool::Route, {}, OutputMode::Captured);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->out, std::to_string(::getpgrp()) + "\n");
  EXPECT_FALSE(r->out.empty());
}

TEST_F(SystemHostToolsTest, BuildPathsAreAbsolute) {
  for (const auto& p : build_tool_paths()) EXPECT_TRUE(fs::path(p).is_absolute()) << p;
}

TEST_F(SystemHostToolsTest, AsynchronousChildrenOverlapAndReportTheirExit) {
  // Each child waits until all three exist, so they must run at the same time.
  const auto gate = dir_ / "gate";
  // Each child touches gate.N for its argument N, then checks for all three gates up to 200 times
  // at 0.05 s (about 10 s). It exits with 10 + N once all exist, or 99 on timeout. Sorted codes
  // 10, 11 and 12 therefore prove the three children overlapped.
  auto tools = tools_running("touch \"" + gate.string() + ".$1\"; i=0; while [ $i -lt 200 ]; do "
                             "[ -e \"" + gate.string() + ".0\" ] && [ -e \"" + gate.string() + ".1\" ] && [ -e \"" +
                             gate.string() + ".2\" ] && exit $(( $1 + 10 )); sleep 0.05; i=$((i+1)); done; exit 99");
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) {
    // Callbacks run inside io_.run_for on this thread, so codes needs no lock.
    tools->spawn_discarded(Tool::Route, {std::to_string(i)}, [&codes](Result<ToolExit> r) {
      ASSERT_TRUE(r);
      codes.push_back(r->code);
    });
  }
  EXPECT_TRUE(codes.empty());  // nothing runs inline
  // 20 s of event loop leaves room beyond the scripts' roughly 10 s wait.
  io_.run_for(std::chrono::seconds(20));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{10, 11, 12}));
}

TEST_F(SystemHostToolsTest, AsynchronousStartFailureIsPosted) {
  ToolPaths paths = build_tool_paths();
  paths[static_cast<std::size_t>(Tool::Route)] = (dir_ / "missing").string();
  auto tools = make_system_host_tools(io_, paths);
  std::vector<std::string> errors;
  tools->spawn_discarded(Tool::Route, {}, [&](Result<ToolExit> r) {
    ASSERT_FALSE(r);
    errors.push_back(r.error().message());
  });
  // Still empty here: the start failure reaches the callback only through io_, never inline from
  // spawn_discarded.
  EXPECT_TRUE(errors.empty());
  io_.run_for(std::chrono::seconds(5));
  EXPECT_EQ(errors, std::vector<std::string>{"No such file or directory"});
}

}  // namespace
}  // namespace quillvane::engine
