// Which engine holds the host now. While an engine holds the engines' lock
// (one engine at a time changes the host's routes and DNS) it names itself in
// a file beside the lock, in the root-owned recovery directory: its id and
// start time, "<pid> <start time>\n". The app asks this before every step of
// a clean-up: the routes and crash-recovery files there belong to that engine.
#pragma once

#include <QString>

#include <optional>

#include "platform/ProcessIdentity.hpp"

namespace quillvane::app::platform {

// The engine named by `file` when it still runs, whatever file it was
// started from (its `program` is the process's name). Nothing when there is
// no such file, when it is not a regular file of root's that neither group
// nor others may write, or when the process it names has ended (a later
// process given its id has another start time).
std::optional<KnownProcess> engineHoldingHost(const QString& file);

}  // namespace quillvane::app::platform
