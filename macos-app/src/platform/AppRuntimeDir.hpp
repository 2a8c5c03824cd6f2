// Where the app keeps its own transient files (the engine log): a directory
// private to the user, never a fixed name in the shared temporary directory
// where another user could plant a file first.
#pragma once

#include <QString>

namespace quillvane::app::platform {

// On macOS "quillvane" in the user's own temporary directory; on Linux
// "quillvane" in XDG_RUNTIME_DIR, or "/tmp/quillvane-<uid>" without one. Only
// the path: whoever writes there makes the directory and checks that it is
// the user's alone (createEngineLog).
QString appRuntimeDirectory();

}  // namespace quillvane::app::platform
