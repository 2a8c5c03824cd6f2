#include "platform/AppStateDir.hpp"

#include <QDir>

namespace quillvane::app::platform {

QString appStateDirectory() {
  // Only an absolute path counts, as the base directory specification says.
  const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
  if (stateHome.startsWith(QLatin1Char('/'))) return QDir::cleanPath(stateHome) + QStringLiteral("/quillvane");
  const QString home = userHomeDirectory();
  if (home.isEmpty()) return {};
  return home + QStringLiteral("/.local/state/quillvane");
}

}  // namespace quillvane::app::platform
