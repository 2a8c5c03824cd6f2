#pragma once

#include <QString>

namespace quillvane::app {

// Names the application for QSettings before anything reads a setting: the
// defaults domain is the bundle identifier com.quillvane.QuillvaneMac on macOS,
// and ~/.config/Quillvane/QuillvaneMac.conf on Linux.
void applyAppIdentity();

}  // namespace quillvane::app
