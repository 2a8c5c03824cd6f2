/*
 * Runs a program through fork and execve with an exact argv and environment. It reads the child's
 * stdout and stderr through two pipes with poll until both reach end-of-file or the time limit
 * passes, then reaps the child and reports its exit status or terminating signal. The child can
 * get an RLIMIT_AS limit. If execve fails, the child exits with 127.
 */
#include "child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace quillvane::testing {

namespace {
// Returns pointers into the given strings followed by a null entry, as execve expects, so the
// strings must outlive the result and must not be resized.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}
}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const ChildLimits& limits) {
  // argv[0] is the program path itself, and the caller's args follow it.
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store = env;
  auto argv = c_strings(argv_store);
  auto envp = c_strings(env_store);

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, the pipes' write ends become stdout and stderr, and all four original
  // descriptors are closed so that the parent sees end-of-file once the child and its copies exit.
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(out_pipe[0]), ::close(out_pipe[1]), ::close(err_pipe[0]), ::close(err_pipe[1]);
    if (limits.address_space_bytes) {
      const rlimit as{*limits.address_space_bytes, *limits.address_space_bytes};
      ::setrlimit(RLIMIT_AS, &as);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ChildResult result;
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When time runs out the child is killed and reading stops. Descriptors still open are closed
    // below, and waitpid then reports the signal.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A failed poll, for example one interrupted by a signal, is simply retried with the time left
    // recomputed.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // POLLHUP and POLLERR are also read, so a closed pipe gives a zero-length read and that
      // descriptor is retired with fd set to -1, which poll then ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // status keeps -1 unless the child exited normally, and signal keeps 0 unless a signal ended it.
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace quillvane::testing
