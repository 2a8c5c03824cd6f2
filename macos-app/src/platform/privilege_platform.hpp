// The few facts of the privilege set-up that differ between platforms.
#pragma once

#include <QString>

namespace quillvane::app::privilege_platform {

// The group that owns the set-user-ID engine next to user root: "wheel" on
// macOS; Linux has no "wheel" as a rule, so there it is "root".
QString rootGroup();

}  // namespace quillvane::app::privilege_platform
