// Where the app keeps what must outlive its run and the user's session: the
// record of the engine it launched (a relaunch takes that engine back), the
// engine log, and the lock and socket that keep one instance per user. The
// runtime directory would not do: the system removes it when the user's
// last session ends, with the app's root engine still running.
#pragma once

#include <QString>

namespace quillvane::app::platform {

// On macOS "com.quillvane.QuillvaneMac" in the user's Application Support
// folder; on Linux "quillvane" in $XDG_STATE_HOME, by default
// ~/.local/state. Only the path, or the empty text when the user has no
// known home: whoever writes there makes the directory and checks that it
// is the user's alone (openPrivateDirectory).
QString appStateDirectory();

// $HOME when it is an absolute path, else the home the user database
// gives, or the empty text.
QString userHomeDirectory();

}  // namespace quillvane::app::platform
