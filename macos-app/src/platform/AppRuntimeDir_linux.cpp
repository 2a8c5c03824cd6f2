#include "platform/AppRuntimeDir.hpp"

#include <QDir>

#include <unistd.h>

namespace quillvane::app::platform {

QString appRuntimeDirectory() {
  // The runtime directory is the user's alone (mode 0700); only an absolute
  // path counts.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith(QLatin1Char('/'))) return QDir::cleanPath(runtime) + QStringLiteral("/quillvane");
  return QStringLiteral("/tmp/quillvane-%1").arg(::geteuid());
}

}  // namespace quillvane::app::platform
