#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

// "daemon": root is its only member and no login account has it.
constexpr gid_t kDaemonGroupId = 1;

QString setUidGroup() { return QStringLiteral("wheel"); }

gid_t administratorsGroupId() { return 80; }

RootGroups rootGroups() { return RootGroups{.administrators = administratorsGroupId(), .system = kDaemonGroupId}; }

}  // namespace quillvane::app::platform
