// The few facts of the privilege set-up that differ between platforms.
#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

namespace quillvane::app::platform {

// The group that owns the set-user-ID engine next to user root: "wheel" on
// macOS; Linux has no "wheel" as a rule, so there it is "root".
QString setUidGroup();

// The group whose members may already act as root (macOS "admin", which owns
// /Applications with group write; root's own group on Linux): a directory it
// may write is still one that only root could have changed.
gid_t administratorsGroupId();

// The groups whose write to a path still leaves it one that only root could
// have changed (the root-only walk).
struct RootGroups {
  // administratorsGroupId(): for files and directories alike.
  gid_t administrators = 0;
  // A system group whose only member is root and that is no login account's
  // own: for directories alone, which is all a stock system needs of it.
  std::optional<gid_t> system;
};

// This platform's RootGroups. macOS adds "daemon" (gid 1), which owns
// /private/var/run with group write; Linux has no such group.
RootGroups rootGroups();

}  // namespace quillvane::app::platform
