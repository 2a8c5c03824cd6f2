#include "platform/PrivilegeSetup.hpp"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <quillvane/build_config.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AccessList.hpp"
#include "platform/CrashRecoveryFiles.hpp"
#include "platform/EngineFile.hpp"
#include "platform/RootOnlyPath.hpp"
#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

PrivilegeSetupPaths PrivilegeSetupPaths::standard() {
  return PrivilegeSetupPaths{
      .sudoersFile = QStringLiteral("/etc/sudoers.d/quillvane"),
      .routeTool = QString::fromUtf8(build::kRoutePath),
      .shell = QString::fromUtf8(build::kShPath),
      .cleanupScript = cleanupScriptPath(),
      .rootGroup = setUidGroup(),
      .engineUserFile = QString::fromUtf8(build::kEngineUserFile),
      .visudo = QString::fromUtf8(build::kVisudoPath),
      .perl = QString::fromUtf8(build::kPerlPath),
  };
}

QString shellQuote(const QString& value) {
  QString quoted = value;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString appleScriptEscape(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (QChar c : text) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) escaped += QLatin1Char('\\');
    escaped += c;
  }
  return escaped;
}

// The engine is stopped with a plain signal from the app: the set-user-ID
// engine keeps the user's real uid, so the user may signal it, and no
// password-free kill (which would reach every process) is granted.
QStringList sudoersLines(const QString& user, const PrivilegeSetupPaths& paths) {
  const QString grant = user + QStringLiteral(" ALL=(ALL) NOPASSWD: ");
  return {
      grant + paths.routeTool + QStringLiteral(" delete *"),
      grant + paths.shell + QLatin1Char(' ') + paths.cleanupScript,
  };
}

namespace {

QString rootOnlyRefusal(const QString& path, const QString& problem) {
  return QStringLiteral("%1 could be changed by someone other than root: %2").arg(path, problem);
}

PrivilegeSetupTarget refusedTarget(QString refusal) {
  PrivilegeSetupTarget target;
  target.refusal = std::move(refusal);
  return target;
}

// Root's step on the engine, in perl because a shell cannot change an open
// file's owner and mode: it opens the path without following a link and
// changes owner and mode through that handle, only when it holds the pinned
// file (device, inode), regular, root's, with one name and writable by
// neither group nor others; else it changes nothing and fails. The values
// come as arguments (path, device, inode, group), never as code. Under -T
// perl ignores PERL5OPT and PERL5LIB, through which the caller's environment
// could add code to a step run as root; the arguments are untainted by a
// match that takes them whole.
constexpr const char* kPinnedEngineStep =
    R"pl(use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK S_ISREG);)pl"
    R"pl( my ($path, $dev, $ino, $group) = map { /\A(.*)\z/s } @ARGV;)pl"
    R"pl( sysopen(my $fh, $path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or die "$path cannot be opened: $!\n";)pl"
    R"pl( my @st = stat($fh) or die "$path cannot be read: $!\n";)pl"
    R"pl( die "$path is not the file that was checked\n" unless $st[0] == $dev && $st[1] == $ino)pl"
    R"pl( && S_ISREG($st[2]) && $st[3] == 1 && $st[4] == 0 && !($st[2] & 022);)pl"
    R"pl( my $gid = getgrnam($group); defined $gid or die "$group is not a group\n";)pl"
    R"pl( chown(0, $gid, $fh) && chmod(04755, $fh) or die "$path cannot be set up: $!\n";)pl";

// Root's step that makes one file of the set-up beside its place, in perl
// because a shell cannot change an open file's mode: created anew (never
// over a file, never through a link) at mode 0, written, then given its
// final mode through the handle. A folder's default access list is passed
// on to the file and makes the kernel ignore the umask; mode 0 leaves its
// entries nothing while the file is written, and the final mode, set on the
// file itself, also sets the list's mask (Linux), so no entry it passed on
// may write. The values come as arguments (path, octal mode, the lines),
// untainted as in the engine's step.
constexpr const char* kNewFileStep =
    R"pl(use Fcntl qw(O_WRONLY O_CREAT O_EXCL O_NOFOLLOW);)pl"
    R"pl( my ($path, $mode, @lines) = map { /\A(.*)\z/s } @ARGV;)pl"
    R"pl( sysopen(my $fh, $path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0) or die "$path cannot be made: $!\n";)pl"
    R"pl( print {$fh} join("\n", @lines, "") and chmod(oct($mode), $fh) and close($fh))pl"
    R"pl( or die "$path cannot be written: $!\n";)pl";

// The shell's call of kNewFileStep for `path` with `mode` (octal) and the
// quoted `lines`.
QString newFileStep(const PrivilegeSetupPaths& paths, const QString& path, const char* mode, const QString& lines) {
  return QStringLiteral("%1 -T -e %2 -- %3 %4 %5")
      .arg(shellQuote(paths.perl), shellQuote(QString::fromUtf8(kNewFileStep)), path, QString::fromLatin1(mode), lines);
}

// Why files made in `dir` could not be kept root's alone, or the empty text.
QString inheritedAccessProblem(const QString& dir) {
  const InheritedAccessCheck check = checkInheritedAccess(QFile::encodeName(dir).constData());
  if (check.error != 0) {
    return QStringLiteral("the access list of %1 cannot be read: %2").arg(dir, qt_error_string(check.error));
  }
  if (check.passesOn) return QStringLiteral("%1 passes access-list entries on to the files made in it").arg(dir);
  return QString();
}

}  // namespace

PrivilegeSetupTarget privilegeSetupTarget(const QString& binary, const QString& user, const PrivilegeSetupPaths& paths) {
  // Letters, digits and . _ - (+ / in paths) mean nothing to sudoers: no
  // quoting, no wildcard, no alias or group marker; "ALL" would mean everyone.
  static const QRegularExpression plainUser(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
  static const QRegularExpression plainPath(QStringLiteral("^/[A-Za-z0-9/._+-]*$"));
  if (!plainUser.match(user).hasMatch() || user == QLatin1String("ALL")) {
    return refusedTarget(QStringLiteral("the user name %1 needs quoting in a sudoers file").arg(user));
  }
  for (const QString& path : {paths.routeTool, paths.shell, paths.cleanupScript}) {
    if (!plainPath.match(path).hasMatch()) {
      return refusedTarget(QStringLiteral("the path %1 needs quoting in a sudoers file").arg(path));
    }
  }
  const RootOnlyWalk engine = walkRootOnlyPath(binary);
  if (!engine.problem.isEmpty()) return refusedTarget(rootOnlyRefusal(binary, engine.problem));
  // sudo matches the tools by the paths the app calls them by, so those stay
  // as configured: their walk passing means only root can change where they lead.
  for (const QString& path : {paths.routeTool, paths.shell, paths.cleanupScript, paths.visudo, paths.perl}) {
    if (const QString problem = rootOnlyPathProblem(path); !problem.isEmpty()) {
      return refusedTarget(rootOnlyRefusal(path, problem));
    }
  }
  // An entry a folder passes on would let its holder open a file the moment
  // root's step makes it there, before anything could take the entry away.
  for (const QString& file : {paths.engineUserFile, paths.sudoersFile}) {
    if (const QString problem = inheritedAccessProblem(QFileInfo(file).path()); !problem.isEmpty()) {
      return refusedTarget(problem);
    }
  }
  // The path may come from the user's settings: only the engine itself is
  // ever made set-user-ID. The administrators' group may still rename the
  // directories on the way (/Applications) while the approval prompt is
  // open, so the file the walk reached is pinned, and root works on that
  // file or on nothing.
  const EngineFileCheck file = checkEngineFile(engine.resolved);
  if (!file.problem.isEmpty()) return refusedTarget(file.problem);
  return PrivilegeSetupTarget{engine.resolved, file.device, file.inode, QString()};
}

QString privilegeSetupRefusal(const QString& binary, const QString& user, const PrivilegeSetupPaths& paths) {
  return privilegeSetupTarget(binary, user, paths).refusal;
}

QString privilegeSetupCommand(const PrivilegeSetupTarget& target, const QString& user, uid_t uid,
                              const PrivilegeSetupPaths& paths) {
  const QString userFile = shellQuote(paths.engineUserFile);
  const QString sudoers = shellQuote(paths.sudoersFile);
  // Beside the files they replace, with a dot in their names, which sudo
  // skips, until they are complete (and the sudoers file passed visudo).
  const QString userCandidate = shellQuote(paths.engineUserFile + QStringLiteral(".new"));
  const QString candidate = shellQuote(paths.sudoersFile + QStringLiteral(".new"));
  QStringList lines;
  for (const QString& line : sudoersLines(user, paths)) lines << shellQuote(line);
  // No moment in which anyone but root could open a file for writing: a
  // leftover candidate (and a descriptor someone holds on it) is dropped,
  // and each file is made anew by kNewFileStep, whatever the umask or the
  // folder's default access list; a rename, which keeps the file, then puts
  // it in place. "--" so that no path can be read as an option.
  return QStringLiteral("umask 077 && rm -f -- %1 %2").arg(userCandidate, candidate) +
         QStringLiteral(" && %1 -T -e %2 -- %3 %4 %5 %6")
             .arg(shellQuote(paths.perl), shellQuote(QString::fromUtf8(kPinnedEngineStep)), shellQuote(target.engine),
                  QString::number(target.device), QString::number(target.inode), shellQuote(paths.rootGroup)) +
         QStringLiteral(" && { %1 && mv -f -- %2 %3")
             .arg(newFileStep(paths, userCandidate, "0644", QString::number(uid)), userCandidate, userFile) +
         QStringLiteral(" && %1 && %2 -c -f %3 && mv -f -- %3 %4")
             .arg(newFileStep(paths, candidate, "0440", lines.join(QLatin1Char(' '))), shellQuote(paths.visudo),
                  candidate, sudoers) +
         QStringLiteral(" || { rm -f -- %1 %2; false; }; }").arg(userCandidate, candidate);
}

QString administratorScript(const QString& command) {
  return QStringLiteral("do shell script \"") + appleScriptEscape(command) +
         QStringLiteral("\" with administrator privileges");
}

QString currentUserName() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

PrivilegeSetup::PrivilegeSetup(std::shared_ptr<ScriptRunner> runner, PrivilegeSetupPaths paths)
    : m_runner(std::move(runner)), m_paths(std::move(paths)) {}

bool PrivilegeSetup::isInstalled(const QString& binary) const {
  const QString setUp = QSettings().value(QLatin1String(kSetupBinaryPathSettingsKey)).toString();
  if (setUp.isEmpty() || setUp != binary) return false;
  // The settings can name any set-user-ID program; only the engine is started.
  // The set-up worked on the file the path leads to, so that file is judged.
  const QString file = QFileInfo(binary).canonicalFilePath();
  if (file.isEmpty() || !engineFileProblem(file).isEmpty()) return false;
  struct stat info {};
  if (::stat(QFile::encodeName(file).constData(), &info) != 0) return false;
  // A set-user-ID file not owned by root (say a copy the user made) cannot
  // give the engine root rights, so it does not count as set up.
  if ((info.st_mode & S_ISUID) == 0 || info.st_uid != 0) return false;
  // Set up for another user, the engine would refuse this one.
  QFile userFile(m_paths.engineUserFile);
  return userFile.open(QIODevice::ReadOnly) && userFile.read(32).trimmed() == QByteArray::number(::getuid());
}

bool PrivilegeSetup::install(const QString& binary) const {
  const QString user = currentUserName();
  if (user.isEmpty()) return false;
  const PrivilegeSetupTarget target = privilegeSetupTarget(binary, user, m_paths);
  if (!target.refusal.isEmpty()) {
    qWarning().noquote() << "privilege set-up refused:" << target.refusal;
    return false;
  }
  const ScriptResult result = runScript(administratorScript(privilegeSetupCommand(target, user, ::getuid(), m_paths)));
  if (!result.success) {
    qWarning().noquote() << QStringLiteral("privilege set-up of %1 failed:").arg(target.engine) << result.error;
    return false;
  }
  // Remembered as the app finds it, which is the path as configured.
  QSettings settings;
  settings.setValue(QLatin1String(kSetupBinaryPathSettingsKey), binary);
  settings.sync();
  return true;
}

ScriptResult PrivilegeSetup::runScript(const QString& script) const { return m_runner->run(script); }

}  // namespace quillvane::app::platform
