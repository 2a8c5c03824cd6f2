// Whether a path holds the engine program itself. The privilege set-up makes
// the file at the engine path set-user-ID root, and that path may come from
// the user's own settings: it must never be another program (a shell, env)
// that would then hand out root rights.
#pragma once

#include <QString>

namespace quillvane::app::platform {

// The engine program's file name.
inline constexpr const char* kEngineFileName = "quillvane-macos";

// Why `path` is not an engine file, or the empty text: its name must be the
// engine's, and it must be a regular file of its own, neither a symbolic
// link (which chmod would follow to whatever it names) nor a second name of
// another program's file (one link only). The set-up asks it of the engine
// path with every link resolved, so a link named like the engine passes only
// when it leads to the engine's file.
QString engineFileProblem(const QString& path);

}  // namespace quillvane::app::platform
