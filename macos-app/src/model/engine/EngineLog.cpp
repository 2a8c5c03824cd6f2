#include "model/engine/EngineLog.hpp"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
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

// One line of the engine's own log: the level word without its padding,
// the target (the module that wrote it) and the message.
struct EngineLine {
  QString level;
  QString target;
  QString message;
};

// The engine's time stamp, UTC with microseconds, each digit a 0.
constexpr QStringView kStampShape = u"0000-00-00T00:00:00.000000Z";

// Whether `text` is a time stamp of kStampShape.
bool isEngineStamp(QStringView text) {
  if (text.size() != kStampShape.size()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool matches = kStampShape[i] == u'0' ? text[i] >= u'0' && text[i] <= u'9' : text[i] == kStampShape[i];
    if (!matches) return false;
  }
  return true;
}

// `line` taken apart when it is a line of the engine's own (colour escapes
// removed): its time stamp, a blank, the level padded to five, a blank, the
// target, ": " and the message. Tools' output and the fatal report are not.
// Whatever came from outside is escaped in the message, so it can neither
// end the line nor begin another; a line still being written counts from
// its head on.
std::optional<EngineLine> parseEngineLine(QStringView line) {
  constexpr qsizetype kStampSize = kStampShape.size();
  constexpr qsizetype kLevelSize = 5;
  constexpr qsizetype kTargetAt = kStampSize + 1 + kLevelSize + 1;
  const QString plain = withoutColour(line);
  const QStringView text(plain);
  if (text.size() < kTargetAt || !isEngineStamp(text.first(kStampSize)) || text[kStampSize] != u' ' ||
      text[kTargetAt - 1] != u' ') {
    return std::nullopt;
  }
  const QStringView level = text.mid(kStampSize + 1, kLevelSize).trimmed();
  const QStringView rest = text.mid(kTargetAt);
  const qsizetype colon = rest.indexOf(u": ");
  if (level.isEmpty() || colon <= 0 || rest.first(colon).contains(u' ')) return std::nullopt;
  return EngineLine{level.toString(), rest.first(colon).toString(), rest.mid(colon + 2).toString()};
}

bool isDetailLevel(const QString& level) {
  return std::any_of(std::begin(kDetailLevels), std::end(kDetailLevels),
                     [&](const char* detail) { return level == QLatin1String(detail); });
}

// Whether `line` plays no part in the start's judgement: an engine line at a
// detail level, or the proxy's warning that one query went unanswered.
bool isLeftOutOfTheJudgement(QStringView line) {
  const std::optional<EngineLine> parsed = parseEngineLine(line);
  if (!parsed) return false;
  if (isDetailLevel(parsed->level)) return true;
  return parsed->level == QLatin1String("WARN") && parsed->target == QLatin1String(kProxyTarget) &&
         parsed->message.startsWith(QString::fromUtf8(kProxyForwardMessage));
}

// Whether `text` may hold a line to leave out; when it cannot, no line need
// be taken apart.
bool mayHoldLinesToLeaveOut(const QString& text) {
  if (text.contains(QString::fromUtf8(kProxyForwardMessage))) return true;
  return std::any_of(std::begin(kDetailLevels), std::end(kDetailLevels),
                     [&](const char* level) { return text.contains(QLatin1String(level)); });
}

// The text the start is judged by: the log without the lines left out.
QString startJudgementText(const QString& text) {
  if (!mayHoldLinesToLeaveOut(text)) return text;
  QString kept;
  kept.reserve(text.size());
  for (const QStringView line : QStringView(text).split(u'\n')) {
    if (isLeftOutOfTheJudgement(line)) continue;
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
