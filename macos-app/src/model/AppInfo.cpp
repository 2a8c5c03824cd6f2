#include "model/AppInfo.hpp"

namespace quillvane::app {
QString appName() { return QStringLiteral("Quillvane"); }
}  // namespace quillvane::app
