/*
 * Undoes state a caller can pass into the process: reopens closed standard descriptors on
 * /dev/null, detects a set-user-ID start, and resets limits, signal dispositions and the mask.
 */
#include "startup/inherited_state.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace quillvane::engine {
namespace {

void raise_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  // Unlimited is tried first; if that is refused, the soft limit is raised to the hard one.
  if (::setrlimit(resource, &unlimited) == 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(resource, &limit);
}

}  // namespace

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number: the one just found closed.
    const int opened = ::open("/dev/null", O_RDWR);
    // A descriptor with any number other than fd is not kept.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

bool running_set_user_id() { return ::getuid() != ::geteuid() || ::getgid() != ::getegid(); }

void reset_caller_limits_and_signals() {
  raise_limit(RLIMIT_FSIZE);
  raise_limit(RLIMIT_CORE);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // SIGKILL and SIGSTOP cannot have their disposition changed, so they are skipped.
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quillvane::engine
