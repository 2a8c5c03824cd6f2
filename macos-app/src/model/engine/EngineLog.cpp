#include "model/engine/EngineLog.hpp"

#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

#include "model/engine/PrivateFiles.hpp"

namespace quillvane::app {
namespace {

// `line` without its colour escapes (ESC "[" ... "m"), which the engine
// writes whatever its output is.
QString withoutColour(QStringView line) {
  QString plain;
  plain.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'\x1b' && i + 1 < line.size() && line[i + 1] == u'[') {
      const qsizetype end = line.indexOf(u'm', i + 2);
      if (end >= 0) {
        i = end;
        continue;
      }
    }
    plain.append(line[i]);
  }
  return plain;
}

// A whole line of the proxy's forward warning: a time stamp, then the
// warning's level, module and message head. The query's name in it is
// escaped, so it can neither end the line nor forge one.
bool isProxyForwardWarning(QStringView line) {
  const QString plain = withoutColour(line);
  const qsizetype stampEnd = plain.indexOf(u' ');
  const QString head = QStringLiteral(" WARN %1: %2").arg(QString::fromUtf8(kProxyTarget), QString::fromUtf8(kProxyForwardMessage));
  return stampEnd > 0 && QStringView(plain).mid(stampEnd + 1).startsWith(head);
}

// The text the start is judged by: the log without the proxy's forward
// warnings.
QString startJudgementText(const QString& text) {
  if (!text.contains(QString::fromUtf8(kProxyForwardMessage))) return text;
  QString kept;
  kept.reserve(text.size());
  for (const QStringView line : QStringView(text).split(u'\n')) {
    if (isProxyForwardWarning(line)) continue;
    kept.append(line);
    kept.append(u'\n');
  }
  return kept;
}

}  // namespace

EngineLogVerdict examineEngineLog(const QString& whole) {
  const QString text = startJudgementText(whole);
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
