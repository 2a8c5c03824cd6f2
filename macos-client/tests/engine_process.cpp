/*
 * Runs a command inside a network namespace as a forked child and collects its standard output and
 * standard error through two close-on-exec pipes until both reach end of file or a deadline
 * passes; then it reaps the child and decodes its status. The parent must close its write ends
 * after fork, or the pipes would never report end of file. info_messages then picks logged INFO
 * messages out of the collected output.
 */
#include "engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace quillvane::engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

// This runs only in the forked child. It uses its own process group so that a timeout can kill
// every descendant. The key and log variables are removed before env is applied, so env can set
// them again.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd,
                             int err_fd) {
  ::setpgid(0, 0);
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) ::dup2(devnull, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::setenv("NO_COLOR", "1", 1);
  ::unsetenv("BRINDLECAP_PSK");
  ::unsetenv("QUILLVANE_LOG");
  // putenv keeps the pointer itself; the strings belong to the vector that fork copied into the
  // child, and they stay valid until exec.
  for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp needs a null-terminated array; if exec fails, _exit(127) leaves without running the
  // parent's exit handlers.
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// For example, a child killed by SIGKILL (9) gives 137; any status that is neither an exit nor a
// signal gives -1.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

EngineRun run_in_namespace(const quillvane::testing::NetNamespace& ns, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  EngineRun run;
  int out_pipe[2], err_pipe[2];
  // On failure the run is returned untouched: status -1, not timed out and no output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return run;
  }
  const auto wrapped = ns.wrap(argv);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(wrapped, env, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The kill is sent once, to the group (-pid) and to the child. After that, each poll waits at
    // most 1000 ms, and the loop stops when nothing is ready, so a pipe held open elsewhere cannot
    // stall the loop forever.
    if (left <= 0 && !run.timed_out) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    const int ready = ::poll(fds, 2, run.timed_out ? 1000 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 && run.timed_out) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      // A read of 0 (end of file, also after a hang-up) or an error other than EINTR closes that
      // pipe; its fd becomes -1, so poll ignores it.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int raw = 0;
  // This blocks until the child is gone, retrying only when a signal interrupts it.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = decode_status(raw);
  return run;
}

std::vector<std::string> info_messages(const std::string& out, const std::string& target) {
  std::vector<std::string> messages;
  std::istringstream lines(out);
  const std::string marker = " " + target + ": ";
  // For example, "... INFO quillvane_macos: started" yields "started"; lines without " INFO " are
  // skipped even if they contain the marker.
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" INFO ") == std::string::npos) continue;
    const auto at = line.find(marker);
    if (at != std::string::npos) messages.push_back(line.substr(at + marker.size()));
  }
  return messages;
}

}  // namespace quillvane::engine::testing
