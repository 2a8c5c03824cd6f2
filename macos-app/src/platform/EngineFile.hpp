// Whether a path holds the engine program itself. The privilege set-up makes
// the file at the engine path set-user-ID root, and that path may come from
// the user's own settings: it must never be another program (a shell, env)
// that would then hand out root rights.
#pragma once

#include <QString>

#include <sys/types.h>

namespace quillvane::app::platform {

// The engine program's file name.
inline constexpr const char* kEngineFileName = "quillvane-macos";

// The engine's file as it was checked: root's step later works on this very
// file (its device and inode) or on nothing.
struct EngineFileCheck {
  QString problem;  // why it is not the engine's file, or empty
  dev_t device = 0;
  ino_t inode = 0;
};

// Checks that `path` is an engine file: its name must be the engine's, and
// it must be a regular file of its own, neither a symbolic link (which chmod
// would follow to whatever it names) nor a second name of another program's
// file (one link only), owned by root and writable by neither group nor
// others (the administrators' group included: this is the file that gets
// root rights). The set-up asks it of the engine path with every link
// resolved, so a link named like the engine passes only when it leads to
// the engine's file.
EngineFileCheck checkEngineFile(const QString& path);

// The problem of checkEngineFile(path), or the empty text.
QString engineFileProblem(const QString& path);

}  // namespace quillvane::app::platform
