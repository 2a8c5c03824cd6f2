// macOS: descriptors closed by POSIX_SPAWN_CLOEXEC_DEFAULT, exits awaited
// through a kqueue watching the child for NOTE_EXIT (a kqueue descriptor is
// itself readable when an event is pending).
#include "host/process_platform.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace quillvane::engine::process {

// Descriptors 0 to 2 are marked inherited first, because POSIX_SPAWN_CLOEXEC_DEFAULT alone would
// close them too and undo the stdio actions added before this call.
int close_other_descriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t*, short* flags) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (const int rc = posix_spawn_file_actions_addinherit_np(actions, fd); rc != 0) return rc;
  }
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
}

void async_wait_exit(asio::io_context& io, pid_t pid, std::function<void(Result<int>)> done) {
  // Every outcome, even an immediate failure, is posted rather than called directly, so `done`
  // always runs as a handler of `io`.
  auto finish = [&io](std::function<void(Result<int>)> cb, Result<int> r) {
    asio::post(io, [cb = std::move(cb), r = std::move(r)]() mutable { cb(std::move(r)); });
  };
  const int kq = ::kqueue();
  if (kq < 0) {
    finish(std::move(done), Error(std::error_code(errno, std::system_category())));
    return;
  }
  struct kevent change;
  // EV_ONESHOT drops the registration after the single NOTE_EXIT it waits for.
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(kq, &change, 1, nullptr, 0, nullptr) < 0) {
    const int err = errno;
    ::close(kq);
    if (err == ESRCH) {  // already ended: reaping does not block
      finish(std::move(done), wait_exit(pid));
      return;
    }
    finish(std::move(done), Error(std::error_code(err, std::system_category())));
    return;
  }
  // The stream_descriptor owns kq from here; the copy captured by the handler keeps it open until
  // the wait completes.
  auto watcher = std::make_shared<asio::posix::stream_descriptor>(io, kq);
  watcher->async_wait(asio::posix::stream_descriptor::wait_read,
                      [watcher, pid, done = std::move(done)](const std::error_code& ec) {
                        if (ec) {
                          done(Error(ec));
                          return;
                        }
                        // A readable kqueue means NOTE_EXIT is pending, so waitpid reaps the ended
                        // child at once.
                        done(wait_exit(pid));
                      });
}

}  // namespace quillvane::engine::process
