#include "platform/InstanceLock.hpp"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillvane::app::platform {
namespace {

// A file removed or replaced between its open and its lock is opened
// again; more changes than this in a row are no lock file to rely on.
constexpr int kAttempts = 8;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

InstanceLock::Outcome InstanceLock::tryTake(int dirFd, const QString& name) {
  if (m_fd >= 0) return Outcome::taken;
  const QByteArray name8 = QFile::encodeName(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Close-on-exec: an engine launched later must not hold the lock after
    // the app has gone. Non-blocking, so a fifo put in its place cannot
    // hang the open.
    const int fd = ::openat(dirFd, name8.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      m_error = qt_error_string(errno);
      return Outcome::unusable;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      m_error = QStringLiteral("it is not a regular file");
      return Outcome::unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Outcome::held;
      m_error = qt_error_string(error);
      return Outcome::unusable;
    }
    // The lock counts only on the file the name still leads to: one removed
    // meanwhile, and locked by nobody else, would leave the name free.
    struct stat named {};
    if (::fstatat(dirFd, name8.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named)) {
      m_fd = fd;
      return Outcome::taken;
    }
    ::close(fd);
  }
  m_error = QStringLiteral("it keeps being replaced");
  return Outcome::unusable;
}

}  // namespace quillvane::app::platform
