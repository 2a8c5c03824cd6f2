#include "platform/ProcessIdentity.hpp"

#include <QFileInfo>

#include <algorithm>

namespace quillvane::app::platform {

bool startedFrom(const ProcessIdentity& process, const QString& program) {
  if (process.name.isEmpty()) return false;
  // The system keeps the first 15 (Linux) or 16 (macOS) bytes of the name.
  const QString file = QFileInfo(program).fileName();
  return file.startsWith(process.name) && process.name.size() >= std::min<qsizetype>(file.size(), 15);
}

bool stillRuns(const KnownProcess& known) {
  if (known.startTime == 0) return false;
  const std::optional<ProcessIdentity> process = identifyProcess(known.pid);
  return process && process->startTime == known.startTime && startedFrom(*process, known.program);
}

}  // namespace quillvane::app::platform
