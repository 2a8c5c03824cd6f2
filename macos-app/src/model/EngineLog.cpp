/*
 * Implements the engine log with POSIX calls: it classifies log text by marker, creates a fresh
 * private log file, and reads the file back only when it is this user's regular file.
 */
#include "model/EngineLog.hpp"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillvane::app {

EngineLogVerdict examineEngineLog(const QString& text) {
  if (text.contains(QString::fromUtf8(kTunnelUpMarker))) return EngineLogVerdict::tunnelUp;
  for (const char* marker : kFailureMarkers) {
    if (text.contains(QString::fromUtf8(marker))) return EngineLogVerdict::startFailed;
  }
  return EngineLogVerdict::nothing;
}

int createEngineLog(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  ::unlink(name.constData());
  // O_EXCL with O_CREAT never follows a link and fails on anything left in
  // place (say another user's file in the shared temporary directory).
  int fd = -1;
  // Retried only when a signal interrupts the open; any other failure returns -1 with errno set.
  do {
    fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

QString readEngineLog(const QString& path) {
  // O_NONBLOCK keeps the open from blocking on a FIFO at the path; the S_ISREG test then rejects
  // it.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return QString();
  struct stat info {};
  QByteArray bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried; end of file or any other error stops with the bytes read
      // so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, n);
    }
  }
  ::close(fd);
  return QString::fromUtf8(bytes);
}

}  // namespace quillvane::app
