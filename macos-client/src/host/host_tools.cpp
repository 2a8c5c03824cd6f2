// The real HostTools: posix_spawn by absolute path, argument vector, clean
// environment, no shell. Spawning itself is the same on Linux and macOS;
// closing inherited descriptors and awaiting an exit asynchronously are the
// platform's (process_<os>.cpp).
#include "host/host_tools.hpp"

#include "host/process_platform.hpp"

#include <quillvane/build_config.hpp>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillvane::engine {
namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

ToolExit exit_from_status(int status) {
  ToolExit e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else {
    e.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return e;
}

// An fd closed on scope exit.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe(fds) < 0) return os_error(errno);
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return os_error(errno);
  }
  return p;
}

// posix_spawn set-up, released on scope exit.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Streams: stdin from /dev/null unless shared; stdout/stderr to the pipes,
  // to /dev/null, or shared. Then the child's signals are reset (the engine's
  // blocked signals and handlers are its own) and other descriptors closed.
  int finish(OutputMode mode, const Pipe* out, const Pipe* err) {
    int rc = 0;
    if (mode != OutputMode::Shared) {
      rc = rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    }
    if (mode == OutputMode::Captured) {
      rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, out->write.get(), 1);
      rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, err->write.get(), 2);
    } else if (mode == OutputMode::Discarded) {
      rc = rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    }
    // A process group of its own: a terminal's second Ctrl+C during the
    // teardown reaches the engine (which absorbs it), not the route children
    // that are undoing its changes.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    sigset_t none, defaults;
    sigemptyset(&none);
    // Every signal: what the engine ignores (SIGPIPE, SIGXFSZ) or was handed
    // ignored by its caller is no business of the tool's.
    sigfillset(&defaults);
    rc = rc ? rc : ::posix_spawnattr_setpgroup(&attr_, 0);
    rc = rc ? rc : ::posix_spawnattr_setsigmask(&attr_, &none);
    rc = rc ? rc : ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    rc = rc ? rc : process::close_other_descriptors(&actions_, &attr_, &flags);
    rc = rc ? rc : ::posix_spawnattr_setflags(&attr_, flags);
    return rc;
  }

  // Starts `path` with `args`; gives the pid or the errno value.
  Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : child_environment()) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the path is absolute and the search path
    // plays no part.
    if (const int rc = ::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), envp.data()); rc != 0) {
      return os_error(rc);
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes to their end (the child may fill either first).
Status drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return {};
}

// Starts `path` with its output discarded; `on_exit` runs on `io` once it
// has ended, or at once with the start error.
void start_discarded(asio::io_context& io, const std::string& path, const std::vector<std::string>& args,
                     HostTools::ExitHandler on_exit) {
  SpawnSetup setup;
  Result<pid_t> pid = Error();
  if (const int rc = setup.finish(OutputMode::Discarded, nullptr, nullptr); rc != 0) {
    pid = os_error(rc);
  } else {
    pid = setup.spawn(path, args);
  }
  if (!pid) {
    on_exit(std::move(pid).error());
    return;
  }
  process::async_wait_exit(io, *pid, [on_exit = std::move(on_exit)](Result<int> status) {
    if (!status) {
      on_exit(std::move(status).error());
      return;
    }
    on_exit(exit_from_status(*status));
  });
}

class SystemHostTools final : public HostTools {
 public:
  SystemHostTools(asio::io_context& io, ToolPaths paths) : io_(io), paths_(std::move(paths)) {}

  Result<ToolExit> run(Tool tool, const std::vector<std::string>& args, OutputMode mode) override {
    Pipe out, err;
    if (mode == OutputMode::Captured) {
      auto o = make_pipe();
      if (!o) return std::move(o).error();
      auto e = make_pipe();
      if (!e) return std::move(e).error();
      out = std::move(*o);
      err = std::move(*e);
    }
    SpawnSetup setup;
    if (const int rc = setup.finish(mode, &out, &err); rc != 0) return os_error(rc);
    auto pid = setup.spawn(path(tool), args);
    if (!pid) return std::move(pid).error();

    ToolExit result;
    Status read_status;
    if (mode == OutputMode::Captured) {
      out.write.reset();
      err.write.reset();
      read_status = drain(out.read.get(), err.read.get(), result.out, result.err);
    }
    auto status = process::wait_exit(*pid);
    if (!status) return std::move(status).error();
    if (!read_status) return std::move(read_status).error();
    auto ended = exit_from_status(*status);
    ended.out = std::move(result.out);
    ended.err = std::move(result.err);
    return ended;
  }

  // The start itself runs as a handler of `io`: posix_spawn holds its
  // thread until the child has called exec, which on some hosts costs
  // milliseconds, so the runtime's threads share a batch of starts instead of
  // the caller's thread making them one after another.
  void spawn_discarded(Tool tool, std::vector<std::string> args, ExitHandler on_exit) override {
    asio::post(io_, [&io = io_, path = path(tool), args = std::move(args), on_exit = std::move(on_exit)]() mutable {
      start_discarded(io, path, args, std::move(on_exit));
    });
  }

 private:
  const std::string& path(Tool tool) const { return paths_[static_cast<std::size_t>(tool)]; }

  asio::io_context& io_;
  ToolPaths paths_;
};

}  // namespace

namespace process {

// The same on every POSIX system; only the asynchronous wait differs.
Result<int> wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return status;
}

}  // namespace process

ToolPaths build_tool_paths() {
  return {build::kRoutePath, build::kNetworksetupPath, build::kDscacheutilPath, build::kKillallPath};
}

std::string_view tool_name(Tool tool) {
  switch (tool) {
    case Tool::Route: return "route";
    case Tool::Networksetup: return "networksetup";
    case Tool::Dscacheutil: return "dscacheutil";
    case Tool::Killall: return "killall";
  }
  return "?";
}

const std::vector<std::string>& child_environment() {
  static const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
  return env;
}

std::unique_ptr<HostTools> make_system_host_tools(asio::io_context& io, ToolPaths paths) {
  return std::make_unique<SystemHostTools>(io, std::move(paths));
}

}  // namespace quillvane::engine
