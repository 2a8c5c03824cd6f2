// Whether only root could have changed what is at a path: the privilege
// set-up grants root rights to nothing that another user could rewrite or
// replace.
#pragma once

#include <QString>

namespace quillvane::app::platform {

// Why someone other than root could have changed `path`, or the empty text
// when nobody could: the file (when it exists) and every directory above it,
// as written and with links resolved, must be owned by root and writable by
// neither others nor a group other than the administrators' (a sticky shared
// directory such as /tmp fails; /Applications on macOS passes). A
// missing part is fine: only root can create it inside a directory that
// passes.
QString rootOnlyPathProblem(const QString& path);

}  // namespace quillvane::app::platform
