#include "platform/privilege_platform.hpp"

namespace quillvane::app::privilege_platform {

QString rootGroup() { return QStringLiteral("root"); }

gid_t administratorsGroupId() { return 0; }

}  // namespace quillvane::app::privilege_platform
