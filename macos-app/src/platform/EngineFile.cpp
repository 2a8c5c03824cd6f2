/*
 * Checks a candidate engine path with lstat against each rule in turn. It returns the first
 * failure as readable text, or on success the device and inode it saw so that later steps can act
 * on that same file.
 */
#include "platform/EngineFile.hpp"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillvane::app::platform {
namespace {

EngineFileCheck refused(QString problem) { return EngineFileCheck{std::move(problem), 0, 0}; }

}  // namespace

EngineFileCheck checkEngineFile(const QString& path) {
  // Only the last component is compared, so the directory holding it is not checked here.
  if (QFileInfo(path).fileName() != QLatin1String(kEngineFileName)) {
    return refused(
        QStringLiteral("%1 is not the engine: its name is not %2").arg(path, QLatin1String(kEngineFileName)));
  }
  // lstat: the name itself must be the file, not a link to another one.
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return refused(QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
  if (!S_ISREG(info.st_mode)) {
    return refused(QStringLiteral("%1 is not the engine: it is not a regular file").arg(path));
  }
  // A count above one means another name, such as a shell's, could share this file's contents and
  // rights.
  if (info.st_nlink != 1) {
    return refused(QStringLiteral("%1 is not the engine: its file has %2 names").arg(path).arg(info.st_nlink));
  }
  if (info.st_uid != 0) {
    return refused(
        QStringLiteral("%1 cannot be made set-user-ID: it belongs to uid %2, not root").arg(path).arg(info.st_uid));
  }
  // The owner's own write bit is allowed, since the check above has made that owner root.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(QStringLiteral("%1 cannot be made set-user-ID: it is writable by group or others").arg(path));
  }
  return EngineFileCheck{QString(), info.st_dev, info.st_ino};
}

QString engineFileProblem(const QString& path) { return checkEngineFile(path).problem; }

}  // namespace quillvane::app::platform
