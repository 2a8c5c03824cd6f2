// The record of the engine the app launched, kept beyond the app's own life:
// quitting leaves the engine running, and the app started again takes it
// back from here (watches it, shows it, stops it). It lives beside the engine
// log in the app's private directory, is written whole or not at all, and
// goes when a stop has finished or the engine is found gone.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

#include "model/ApiRecords.hpp"
#include "model/RoutingMode.hpp"
#include "platform/ProcessIdentity.hpp"

namespace quillvane::app {

struct EngineRecord {
  qint32 pid = 0;
  quint64 startTime = 0;  // tells the engine apart from a later process with its id
  QString program;        // the engine program it was started from
  QString serverIp;       // destination of the server route
  RoutingMode mode = RoutingMode::safe;
  NodeInfo node;

  // The engine's process, to be told apart from a later one with its id.
  platform::KnownProcess process() const { return {.pid = pid, .startTime = startTime, .program = program}; }
};

// Writes `record` to `path` in a private directory (see PrivateFiles), in
// place of any earlier one; the reason when it could not.
QString saveEngineRecord(const QString& path, const EngineRecord& record);

// The record at `path`; nothing when there is none or it is unreadable (a
// file not this user's own, a link, or damaged text).
std::optional<EngineRecord> loadEngineRecord(const QString& path);

// Removes the record at `path` when it names `pid`: a record written since
// for a newer engine stays.
void forgetEngineRecord(const QString& path, qint32 pid);

}  // namespace quillvane::app
