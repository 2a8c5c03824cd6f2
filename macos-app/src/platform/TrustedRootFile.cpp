/*
 * Uses lstat, so a symbolic link is judged as itself and never as its target.
 */
#include "platform/TrustedRootFile.hpp"

#include <QFile>

#include <sys/stat.h>

namespace quillvane::app::platform {

bool isTrustedRootFile(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace quillvane::app::platform
