#include "platform/privilege_platform.hpp"

namespace quillvane::app::privilege_platform {

QString rootGroup() { return QStringLiteral("root"); }

}  // namespace quillvane::app::privilege_platform
