#include "model/engine/EngineLog.hpp"

#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

#include "model/engine/PrivateFiles.hpp"

namespace quillvane::app {

EngineLogVerdict examineEngineLog(const QString& text) {
  if (text.contains(QString::fromUtf8(kTunnelUpMarker))) return EngineLogVerdict::tunnelUp;
  if (text.contains(QString::fromUtf8(kHostHeldMarker))) return EngineLogVerdict::hostHeld;
  for (const char* marker : kFailureMarkers) {
    if (text.contains(QString::fromUtf8(marker))) return EngineLogVerdict::startFailed;
  }
  return EngineLogVerdict::nothing;
}

EngineLogFile createEngineLog(const QString& path) {
  const QFileInfo where(path);
  const auto failure = [dir = where.path()](const QString& why) {
    return EngineLogFile{.fd = -1, .error = QStringLiteral("cannot keep the engine log in %1: %2").arg(dir, why)};
  };
  const PrivateDirectory directory = openPrivateDirectory(where.path());
  if (directory.fd < 0) return failure(directory.error);
  const int fd = createPrivateFile(directory.fd, where.fileName());
  const int openError = errno;
  ::close(directory.fd);
  if (fd < 0) return failure(errnoText(openError));
  return EngineLogFile{.fd = fd, .error = QString()};
}

QString readEngineLog(const QString& path) {
  // The log grows for the whole connection; this is far beyond what an
  // engine writes.
  constexpr qint64 kLimit = qint64{1} << 30;
  return QString::fromUtf8(readOwnFile(path, kLimit));
}

}  // namespace quillvane::app
