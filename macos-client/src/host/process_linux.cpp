// Linux: descriptors closed with closefrom in the spawn, exits awaited on a
// pidfd that becomes readable when the child ends.
#include "host/process_platform.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace quillvane::engine::process {

int close_other_descriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t*, short*) {
  return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

void async_wait_exit(asio::io_context& io, pid_t pid, std::function<void(Result<int>)> done) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // Kernels before 5.3 have no pidfd: one short-lived waiter thread instead.
    std::thread([&io, pid, done = std::move(done)]() mutable {
      auto status = wait_exit(pid);
      asio::post(io, [done = std::move(done), status = std::move(status)]() mutable { done(std::move(status)); });
    }).detach();
    return;
  }
  auto pidfd = std::make_shared<asio::posix::stream_descriptor>(io, fd);
  pidfd->async_wait(asio::posix::stream_descriptor::wait_read,
                    [pidfd, pid, done = std::move(done)](const std::error_code& ec) {
                      if (ec) {
                        done(Error(ec));
                        return;
                      }
                      done(wait_exit(pid));  // readable pidfd: the child has ended, no blocking here
                    });
}

}  // namespace quillvane::engine::process
