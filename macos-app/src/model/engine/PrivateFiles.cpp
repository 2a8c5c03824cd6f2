#include "model/engine/PrivateFiles.hpp"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillvane::app {
namespace {

template <typename F>
auto retryOnEintr(F call) {
  decltype(call()) rc = -1;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Makes the missing directories above `dir` (the state home may not exist
// yet), each for this user alone. Failures are left to the checks of `dir`.
void makeParents(const QByteArray& dir) {
  for (qsizetype slash = dir.indexOf('/', 1); slash > 0; slash = dir.indexOf('/', slash + 1)) {
    ::mkdir(dir.left(slash).constData(), 0700);
  }
}

}  // namespace

QString errnoText(int error) { return qt_error_string(error); }

PrivateDirectory openPrivateDirectory(const QString& dir) {
  const auto failure = [](const QString& why) { return PrivateDirectory{.fd = -1, .error = why}; };
  // A relative path would depend on the current directory.
  if (!dir.startsWith(QLatin1Char('/'))) return failure(QStringLiteral("no directory of this user's own is known"));
  const QByteArray dirName = QFile::encodeName(dir);
  makeParents(dirName);
  if (::mkdir(dirName.constData(), 0700) != 0 && errno != EEXIST) return failure(errnoText(errno));
  // Opened without following a link, then checked through the descriptor,
  // so the checks hold for the directory files are made in.
  const int dirFd = retryOnEintr([&] { return ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (dirFd < 0) return failure(errno == ELOOP ? QStringLiteral("it is a link") : errnoText(errno));
  struct stat info {};
  QString unfit;
  if (::fstat(dirFd, &info) != 0) {
    unfit = errnoText(errno);
  } else if (info.st_uid != ::geteuid()) {
    unfit = QStringLiteral("it belongs to another user");
  } else if ((info.st_mode & 077) != 0) {
    unfit = QStringLiteral("other users may enter it");
  }
  if (!unfit.isEmpty()) {
    ::close(dirFd);
    return failure(unfit);
  }
  return PrivateDirectory{.fd = dirFd, .error = QString()};
}

int createPrivateFile(int dirFd, const QString& name) {
  const QByteArray name8 = QFile::encodeName(name);
  ::unlinkat(dirFd, name8.constData(), 0);
  // O_EXCL with O_CREAT never follows a link and fails on anything left in
  // place.
  return retryOnEintr(
      [&] { return ::openat(dirFd, name8.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
}

QByteArray readOwnFile(const QString& path, qint64 limit) {
  const int fd = retryOnEintr(
      [&] { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return {};
  struct stat info {};
  QByteArray bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    char buffer[16384];
    while (bytes.size() < limit) {
      const ssize_t n = retryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
      if (n <= 0) break;
      bytes.append(buffer, n);
    }
  }
  ::close(fd);
  return bytes.left(limit);
}

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done)); });
    if (n < 0) return false;
    done += n;
  }
  return true;
}

}  // namespace quillvane::app
