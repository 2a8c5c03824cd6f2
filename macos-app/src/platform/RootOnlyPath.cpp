#include "platform/RootOnlyPath.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include "platform/privilege_platform.hpp"

#include <cerrno>
#include <cstring>

namespace quillvane::app::platform {
namespace {

// "/", "/a", "/a/b" of "/a/b".
QStringList partsOf(const QString& path) {
  QStringList parts{QStringLiteral("/")};
  for (qsizetype i = 1; i < path.size(); ++i) {
    if (path[i] == u'/' && path[i - 1] != u'/') parts << path.left(i);
  }
  if (path.size() > 1) parts << path;
  return parts;
}

// Checks each part of the absolute `path` that exists; `deepest` becomes the
// last one that does.
QString problemOfParts(const QString& path, QString& deepest) {
  for (const QString& part : partsOf(path)) {
    struct stat info {};
    if (::stat(QFile::encodeName(part).constData(), &info) != 0) {
      if (errno == ENOENT) return QString();
      return QStringLiteral("%1 cannot be read: %2").arg(part, QString::fromLocal8Bit(std::strerror(errno)));
    }
    deepest = part;
    if (info.st_uid != 0) return QStringLiteral("%1 belongs to uid %2, not root").arg(part).arg(info.st_uid);
    const bool adminGroup = info.st_gid == administratorsGroupId();
    if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !adminGroup)) {
      return QStringLiteral("%1 is writable by group or others").arg(part);
    }
  }
  return QString();
}

}  // namespace

QString rootOnlyPathProblem(const QString& path) {
  if (!path.startsWith(u'/')) return QStringLiteral("%1 is not an absolute path").arg(path);
  QString deepest = QStringLiteral("/");
  if (QString problem = problemOfParts(path, deepest); !problem.isEmpty()) return problem;
  // A link on the way is only as safe as where it points.
  const QString real = QFileInfo(deepest).canonicalFilePath();
  if (real.isEmpty()) return QStringLiteral("%1 cannot be resolved").arg(deepest);
  if (real == deepest) return QString();
  QString ignored;
  return problemOfParts(real, ignored);
}

}  // namespace quillvane::app::platform
