#include "platform/ProcessIdentity.hpp"

#include <QFile>
#include <QList>

namespace quillvane::app::platform {

// /proc/<pid>/stat: "pid (name) state ppid ...", the start time (in clock
// ticks since boot) the 22nd field. The name may hold blanks and
// parentheses, so the fields after it are counted from its last ")".
std::optional<ProcessIdentity> identifyProcess(qint32 pid) {
  if (pid <= 0) return std::nullopt;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.readAll();
  const qsizetype open = text.indexOf('(');
  const qsizetype close = text.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  constexpr qsizetype kStartTime = 22 - 3;  // counted from the state, the 3rd field
  if (fields.size() <= kStartTime || fields[0] == "Z") return std::nullopt;  // a zombie has ended
  bool number = false;
  const quint64 start = fields[kStartTime].toULongLong(&number);
  if (!number) return std::nullopt;
  return ProcessIdentity{.startTime = start, .name = QString::fromUtf8(text.mid(open + 1, close - open - 1))};
}

}  // namespace quillvane::app::platform
