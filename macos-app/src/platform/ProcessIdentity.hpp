// What tells one process apart from a later one that got the same id: its
// start time, which never changes for the life of a process, and its name,
// the file name it was started from (cut short as the system keeps it).
// Both can be read for any process, the set-user-ID engine included.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quillvane::app::platform {

struct ProcessIdentity {
  quint64 startTime = 0;  // in the system's own units; only compared
  QString name;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the running process `pid`, or nothing when there is none.
std::optional<ProcessIdentity> identifyProcess(qint32 pid);

// True when `process` was started from `program` (a path, or a file name):
// the system keeps the file's name as the process's, cut short.
bool startedFrom(const ProcessIdentity& process, const QString& program);

// One process as the app first saw it. Once it has ended, its id alone may
// name a later process; with its start time and name it names this one only.
struct KnownProcess {
  qint32 pid = 0;
  quint64 startTime = 0;  // 0: it had ended before it was seen
  QString program;        // the file it was started from

  friend bool operator==(const KnownProcess&, const KnownProcess&) = default;
};

// True while `known` runs: its id names a live process with its start time,
// started from its program. A later process with the id does not count.
bool stillRuns(const KnownProcess& known);

}  // namespace quillvane::app::platform
