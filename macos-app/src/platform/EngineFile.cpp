#include "platform/EngineFile.hpp"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillvane::app::platform {

QString engineFileProblem(const QString& path) {
  if (QFileInfo(path).fileName() != QLatin1String(kEngineFileName)) {
    return QStringLiteral("%1 is not the engine: its name is not %2").arg(path, QLatin1String(kEngineFileName));
  }
  // lstat: the name itself must be the file, not a link to another one.
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) return QStringLiteral("%1 is not the engine: it is not a regular file").arg(path);
  if (info.st_nlink != 1) {
    return QStringLiteral("%1 is not the engine: its file has %2 names").arg(path).arg(info.st_nlink);
  }
  return QString();
}

}  // namespace quillvane::app::platform
