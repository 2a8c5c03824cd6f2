#include "platform/RootOnlyPath.hpp"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AccessList.hpp"
#include "platform/privilege_platform.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

namespace quillvane::app::platform {
namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QStringList namesOf(const QString& path) { return path.split(u'/', Qt::SkipEmptyParts); }

// "/" followed by `names` joined with "/".
QString joined(const QStringList& names) { return QLatin1Char('/') + names.join(QLatin1Char('/')); }

// Whether the group of `info` may write there as root may: the
// administrators' anywhere, root's system group in a directory only (all a
// stock system needs of it).
bool groupIsRoots(const struct stat& info, const RootGroups& groups) {
  if (info.st_gid == groups.administrators) return true;
  return S_ISDIR(info.st_mode) && groups.system == info.st_gid;
}

QString partProblem(const QString& part, const struct stat& info, const RootGroups& groups) {
  if (info.st_uid != 0) return QStringLiteral("%1 belongs to uid %2, not root").arg(part).arg(info.st_uid);
  if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !groupIsRoots(info, groups))) {
    return QStringLiteral("%1 is writable by group or others").arg(part);
  }
  // An access list can let others write where the mode bits do not show it,
  // or where they seem to show only the group's write.
  const AccessListCheck acl = checkAccessList(QFile::encodeName(part).constData(), groups.administrators);
  if (acl.error != 0) return QStringLiteral("the access list of %1 cannot be read: %2").arg(part, errnoText(acl.error));
  if (acl.othersMayWrite) return QStringLiteral("%1 is writable by others through its access list").arg(part);
  return QString();
}

// The target of the link `link`, or the empty text with `problem` set.
QString linkTarget(const QString& link, QString& problem) {
  QByteArray target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(QFile::encodeName(link).constData(), target.data(), static_cast<std::size_t>(target.size()));
  if (n <= 0 || n == target.size()) {
    problem = QStringLiteral("%1 cannot be read: %2").arg(link, errnoText(n < 0 ? errno : ENAMETOOLONG));
    return QString();
  }
  target.truncate(n);
  return QFile::decodeName(target);
}

RootOnlyWalk refused(QString problem) { return RootOnlyWalk{QString(), std::move(problem)}; }

}  // namespace

RootOnlyWalk walkRootOnlyPath(const QString& path) { return walkRootOnlyPath(path, rootGroups()); }

RootOnlyWalk walkRootOnlyPath(const QString& path, const RootGroups& groups) {
  if (!path.startsWith(u'/')) return refused(QStringLiteral("%1 is not an absolute path").arg(path));
  struct stat info {};
  if (::lstat("/", &info) != 0) return refused(QStringLiteral("/ cannot be read: %1").arg(errnoText(errno)));
  if (QString problem = partProblem(QStringLiteral("/"), info, groups); !problem.isEmpty()) return refused(problem);
  QStringList walked;                     // names below "/", links resolved
  QStringList pending = namesOf(path);    // names still to walk
  int links = 0;
  while (!pending.isEmpty()) {
    const QString name = pending.takeFirst();
    if (name == QLatin1String(".")) continue;
    if (name == QLatin1String("..")) {
      // The walked path holds no link, so its parent is its last name off.
      if (!walked.isEmpty()) walked.removeLast();
      continue;
    }
    const QString part = joined(walked + QStringList{name});
    if (::lstat(QFile::encodeName(part).constData(), &info) != 0) {
      if (errno != ENOENT) return refused(QStringLiteral("%1 cannot be read: %2").arg(part, errnoText(errno)));
      return RootOnlyWalk{joined(walked + QStringList{name} + pending), QString()};
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinksInPath) {
        return refused(QStringLiteral("%1 leads through more than %2 links").arg(path).arg(kMaxLinksInPath));
      }
      QString problem;
      const QString target = linkTarget(part, problem);
      if (!problem.isEmpty()) return refused(problem);
      // A relative target goes on from the link's directory, where the walk is.
      if (target.startsWith(u'/')) walked.clear();
      pending = namesOf(target) + pending;
      continue;
    }
    if (!pending.isEmpty() && !S_ISDIR(info.st_mode)) {
      return refused(QStringLiteral("%1 cannot be read: %2").arg(part, errnoText(ENOTDIR)));
    }
    if (QString problem = partProblem(part, info, groups); !problem.isEmpty()) return refused(problem);
    walked << name;
  }
  return RootOnlyWalk{joined(walked), QString()};
}

QString rootOnlyPathProblem(const QString& path) { return walkRootOnlyPath(path).problem; }

}  // namespace quillvane::app::platform
