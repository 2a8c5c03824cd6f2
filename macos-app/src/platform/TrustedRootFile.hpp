// Whether a file may be run with root rights: only a regular file (a
// symbolic link does not count) owned by root that neither its group nor
// others may write. Anything else could have been written by another user.
#pragma once

#include <QString>

namespace quillvane::app::platform {

bool isTrustedRootFile(const QString& path);

}  // namespace quillvane::app::platform
