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

}  // namespace quillvane::app::platform
