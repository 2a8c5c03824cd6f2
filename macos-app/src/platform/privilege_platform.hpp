// The few facts of the privilege set-up that differ between platforms.
#pragma once

#include <QString>

#include <sys/types.h>

namespace quillvane::app::platform {

// The group that owns the set-user-ID engine next to user root: "wheel" on
// macOS; Linux has no "wheel" as a rule, so there it is "root".
QString setUidGroup();

// The group whose members may already act as root (macOS "admin", which owns
// /Applications with group write; root's own group on Linux): a directory it
// may write is still one that only root could have changed.
gid_t administratorsGroupId();

}  // namespace quillvane::app::platform
