/*
 * Finds the user's home as a cleaned absolute path, or the empty text.
 */
#include "platform/AppStateDir.hpp"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace quillvane::app::platform {

QString userHomeDirectory() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.startsWith(QLatin1Char('/'))) return QDir::cleanPath(home);
  // A relative or empty HOME falls through to the real user's database entry.
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return {};
  return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
}

}  // namespace quillvane::app::platform
