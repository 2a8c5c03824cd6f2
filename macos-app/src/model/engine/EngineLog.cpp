#include "model/engine/EngineLog.hpp"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillvane::app {
namespace {

// Thread-safe, unlike strerror: this runs on the connect task's thread.
QString errnoText(int error) { return qt_error_string(error); }

template <typename F>
int retryOnEintr(F call) {
  int rc = -1;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

EngineLogVerdict examineEngineLog(const QString& text) {
  if (text.contains(QString::fromUtf8(kTunnelUpMarker))) return EngineLogVerdict::tunnelUp;
  for (const char* marker : kFailureMarkers) {
    if (text.contains(QString::fromUtf8(marker))) return EngineLogVerdict::startFailed;
  }
  return EngineLogVerdict::nothing;
}

EngineLogFile createEngineLog(const QString& path) {
  const QFileInfo where(path);
  const QString dir = where.path();
  const auto failure = [&dir](const QString& why) {
    return EngineLogFile{.fd = -1, .error = QStringLiteral("cannot keep the engine log in %1: %2").arg(dir, why)};
  };
  const QByteArray dirName = QFile::encodeName(dir);
  if (::mkdir(dirName.constData(), 0700) != 0 && errno != EEXIST) return failure(errnoText(errno));
  // Opened without following a link, then checked through the descriptor,
  // so the checks hold for the directory the file is made in.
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

  const QByteArray name = QFile::encodeName(where.fileName());
  ::unlinkat(dirFd, name.constData(), 0);
  // O_EXCL with O_CREAT never follows a link and fails on anything left in
  // place.
  const int fd = retryOnEintr(
      [&] { return ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  const int openError = errno;
  ::close(dirFd);
  if (fd < 0) return failure(errnoText(openError));
  return EngineLogFile{.fd = fd, .error = QString()};
}

QString readEngineLog(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return QString();
  struct stat info {};
  QByteArray bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, n);
    }
  }
  ::close(fd);
  return QString::fromUtf8(bytes);
}

}  // namespace quillvane::app
