#include "platform/AppStateDir.hpp"

namespace quillvane::app::platform {

QString appStateDirectory() {
  // Named by the bundle identifier: "Quillvane" there is one of the places
  // the engine program may be installed, which must not be private.
  const QString home = userHomeDirectory();
  if (home.isEmpty()) return {};
  return home + QStringLiteral("/Library/Application Support/com.quillvane.QuillvaneMac");
}

}  // namespace quillvane::app::platform
