/*
 * On Linux root stands in for both the set-user-ID group and the administrators group, with no
 * extra system group.
 */
#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

QString setUidGroup() { return QStringLiteral("root"); }

gid_t administratorsGroupId() { return 0; }

RootGroups rootGroups() { return RootGroups{.administrators = administratorsGroupId(), .system = std::nullopt}; }

}  // namespace quillvane::app::platform
