#include "platform/privilege_platform.hpp"

namespace quillvane::app::privilege_platform {

QString rootGroup() { return QStringLiteral("wheel"); }

}  // namespace quillvane::app::privilege_platform
