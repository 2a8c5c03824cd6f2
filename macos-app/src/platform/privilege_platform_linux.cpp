#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

QString setUidGroup() { return QStringLiteral("root"); }

gid_t administratorsGroupId() { return 0; }

}  // namespace quillvane::app::platform
