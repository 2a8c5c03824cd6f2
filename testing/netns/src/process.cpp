// Child processes for the namespace helpers: run-and-wait with captured
// output, and background processes whose output goes to a temporary file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "quillvane/testing/netns.hpp"

namespace quillvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Maps a raw waitpid status to a shell-style code: the exit code for a normal exit, 128 plus the
// signal number when a signal ended the child (SIGKILL gives 137), and -1 for anything else.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// In the child: stdout and stderr to out_fd, stdin from /dev/null, then exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, int out_fd,
                             const std::vector<std::string>& extra_env) {
  // If /dev/null cannot be opened, stdin is simply left as inherited rather than failing the
  // child.
  int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) ::dup2(devnull, 0);
  ::dup2(out_fd, 1);
  ::dup2(out_fd, 2);
  // A process group of its own, so stopping it never reaches the test.
  ::setpgid(0, 0);
  // putenv stores the pointer itself, which holds here because the strings live in the child's
  // copy of the vector until exec replaces the image.
  for (const auto& kv : extra_env) ::putenv(const_cast<char*>(kv.c_str()));
  // execvp takes a null-terminated array of char pointers; it does not write through them, so
  // casting away const is harmless.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // Reached only when execvp fails; the message goes to the redirected stderr, so it lands in the
  // captured output or log, and 127 is the shell's code for a command that could not be run. _exit
  // skips atexit handlers and stdio flushing in the forked copy.
  std::string msg = "exec " + argv[0] + ": " + std::strerror(errno) + "\n";
  (void)!::write(2, msg.data(), msg.size());
  ::_exit(127);
}

}  // namespace

// Runs argv to completion and collects stdout and stderr, interleaved, through one pipe. An empty
// argv or a failed pipe2 or fork returns a default CommandResult without running anything.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; the dup2 copies onto fds 1 and 2 do
  // not carry the flag, so only those stay open in the child.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return result;
  }
  // exec_child never returns. The parent then closes its write end, so read sees end-of-file once
  // the child and any descendants holding the pipe have closed theirs.
  if (pid == 0) exec_child(argv, pipe_fds[1], {});
  ::close(pipe_fds[1]);

  const auto deadline = Clock::now() + timeout;
  char buf[4096];
  bool killed = false;
  // Reads until end-of-file. Once the deadline passes, SIGKILL goes to the child's group and to
  // the child, once, and the loop allows up to a further second for the pipe to close.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
      // Example: sleep 30 with a 200 ms timeout; after about 200 ms left drops to zero or below,
      // the kill is sent, and poll waits up to 1000 ms, during which the dead sleep's closed pipe
      // gives end-of-file.
      left = 1000;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // After the kill, later rounds see a negative left, clamped here to 1 ms.
    int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
    if (r < 0 && errno == EINTR) continue;
    // Before the kill a poll timeout just loops back to recheck the deadline; after it, a pipe
    // that stays quiet ends the read. A hung-up pipe makes poll return 1, and read then returns 0.
    if (r <= 0) {
      if (killed) break;
      continue;
    }
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int raw = 0;
  // Retried only on EINTR; a killed child is reaped here too, so its status decodes as 137.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  return result;
}

// Starts argv, wrapped by ns when one is given, with stdout and stderr going to a new log file
// under /tmp, and returns without waiting.
Result<BackgroundProcess> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                   const NetNamespace* ns,
                                                   const std::vector<std::string>& extra_env) {
  if (argv.empty()) return Error("empty command");
  std::string log_path = "/tmp/" + unique_name("qvproc") + ".log";
  // O_EXCL fails rather than reuse an existing file of that name; mode 0600 leaves the log
  // readable by this user only.
  int fd = ::open(log_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::error_code(errno, std::system_category())).context("open " + log_path);
  auto full = ns ? ns->wrap(argv) : argv;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fd);
    return Error(std::error_code(errno, std::system_category())).context("fork");
  }
  if (pid == 0) exec_child(full, fd, extra_env);
  ::close(fd);
  return BackgroundProcess(pid, std::move(log_path));
}

// The moved-from object is left with pid -1 and an empty path, so its destructor neither stops the
// process nor unlinks the log.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), log_path_(std::move(other.log_path_)) {
  other.pid_ = -1;
  other.log_path_.clear();
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(3));
  if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

// Returns true when nothing is left to wait for: no process, a status already recorded, or waitpid
// reporting the child now. With WNOHANG a live child yields 0, and a waitpid error also yields
// false.
bool BackgroundProcess::reap(int options) {
  if (pid_ <= 0 || status_) return true;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, options);
  if (r == pid_) {
    status_ = decode_status(raw);
    return true;
  }
  return false;
}

bool BackgroundProcess::running() { return !reap(WNOHANG); }

// Reads the whole log again on every call; an unreadable or missing file gives an empty string.
std::string BackgroundProcess::output() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls the log every 20 ms. Once the process has ended the log is searched once more, so a needle
// written just before exit is still found.
bool BackgroundProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (output().find(needle) != std::string::npos) return true;
    if (!running()) return output().find(needle) != std::string::npos;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns the decoded status, or nullopt if the process still runs at the deadline; polls every 10
// ms.
std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Nothing is sent once a status is recorded, so a reaped pid is never signalled.
void BackgroundProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// Sends sig, waits up to grace, then SIGKILLs the group and the process and blocks in reap.
// Example: sleep ending on SIGTERM returns 128 + 15 = 143; no process returns -1.
int BackgroundProcess::stop(int sig, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (running()) {
    ::kill(pid_, sig);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  // Children it left behind in its group go too.
  ::kill(-pid_, SIGKILL);
  return status_.value_or(-1);
}

}  // namespace quillvane::testing
