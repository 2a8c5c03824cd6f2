#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

QString setUidGroup() { return QStringLiteral("wheel"); }

gid_t administratorsGroupId() { return 80; }

}  // namespace quillvane::app::platform
