#include "platform/privilege_platform.hpp"

namespace quillvane::app::privilege_platform {

QString rootGroup() { return QStringLiteral("wheel"); }

gid_t administratorsGroupId() { return 80; }

}  // namespace quillvane::app::privilege_platform
