#include "host/host_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_holder.hpp"
#include "host/recovery_dir.hpp"

namespace quillvane::engine {
namespace {

// An engine that lets go removes the file, so a lock taken on a file opened
// just before that removal guards nothing: try again with the new one.
constexpr int kAttempts = 8;

Result<device::UniqueFd> open_lock_file(int dir_fd) {
  // Close-on-exec: a tool the engine starts must not inherit the lock and
  // hold it after the engine has gone.
  device::UniqueFd fd(::openat(dir_fd, kHostLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error(device::last_error());
  // Only root could have made it (the directory is root's), but not
  // necessarily with this mode.
  if (::fchmod(fd.get(), 0600) != 0) return Error(device::last_error());
  return fd;
}

// The locked descriptor is still the file at the lock's name.
bool still_in_place(int dir_fd, int fd) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::fstatat(dir_fd, kHostLockName, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

HostLock::~HostLock() {
  if (dir_.get() < 0 || file_.get() < 0) return;
  remove_host_holder(dir_.get());
  (void)::unlinkat(dir_.get(), kHostLockName, 0);
}

Result<HostLock> take_host_lock(const std::string& dir) {
  auto dir_fd = open_recovery_dir(dir);
  if (!dir_fd) return std::move(dir_fd).error().context("获取主机锁失败");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto fd = open_lock_file(dir_fd->get());
    if (!fd) return std::move(fd).error().context("获取主机锁失败");
    int rc = 0;
    do {
      rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) return Error(kHostHeldMessage);
    if (rc != 0) return Error(device::last_error()).context("获取主机锁失败");
    if (!still_in_place(dir_fd->get(), fd->get())) continue;
    if (auto named = write_host_holder(dir_fd->get()); !named) {
      // Still held: the file is removed as a holder lets go of it.
      (void)::unlinkat(dir_fd->get(), kHostLockName, 0);
      return std::move(named).error().context("获取主机锁失败");
    }
    return HostLock(std::move(*dir_fd), std::move(*fd));
  }
  return Error("锁文件一再被移走").context("获取主机锁失败");
}

}  // namespace quillvane::engine
