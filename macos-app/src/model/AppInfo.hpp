#pragma once

#include <QString>

namespace quillvane::app {
QString appName();
}
