#include "platform/AppRuntimeDir.hpp"

#include <QDir>
#include <QFile>

#include <limits.h>
#include <unistd.h>

namespace quillvane::app::platform {

QString appRuntimeDirectory() {
  // The per-user temporary directory (under /var/folders), which only this
  // user may enter.
  char path[PATH_MAX];
  const size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, path, sizeof path);
  if (size > 0 && size <= sizeof path) return QDir::cleanPath(QFile::decodeName(path)) + QStringLiteral("/quillvane");
  return QStringLiteral("/tmp/quillvane-%1").arg(::geteuid());
}

}  // namespace quillvane::app::platform
