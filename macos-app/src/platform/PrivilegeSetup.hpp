// The one-time privilege set-up: the engine program made root-owned and
// set-user-ID, this user recorded as the one it serves besides root, and a
// sudoers file that lets this user run, without a password, only the route
// deletions and the cleanup script the app needs after a stop. It grants
// nothing that anyone but root could rewrite. Everything here blocks; callers
// run it off the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>

#include "platform/ScriptRunner.hpp"

namespace quillvane::app::platform {

// Settings key of the engine path that was last set up successfully.
inline constexpr const char* kSetupBinaryPathSettingsKey = "quillvaneSetupBinaryPath";

// The fixed paths the set-up writes or names.
struct PrivilegeSetupPaths {
  QString sudoersFile;    // "/etc/sudoers.d/quillvane"
  QString routeTool;      // the route tool the app deletes routes with
  QString shell;          // the shell the cleanup script runs under
  QString cleanupScript;  // the engine's smart-mode cleanup script
  QString rootGroup;      // group of the set-user-ID engine
  QString engineUserFile; // the uid the set-user-ID engine serves besides root
  QString visudo;         // checks the sudoers file before it is put in place
  QString perl;           // changes the engine's owner and mode through an open handle

  static PrivilegeSetupPaths standard();
};

// Quotes `value` for a POSIX shell so that every character is literal:
// enclosed in single quotes, each single quote written as '\''.
QString shellQuote(const QString& value);

// Escapes `text` for an AppleScript string literal: a backslash before each
// backslash and each double quote.
QString appleScriptEscape(const QString& text);

// The lines of the sudoers file for `user`.
QStringList sudoersLines(const QString& user, const PrivilegeSetupPaths& paths);

// What the set-up would work on for `binary` and `user`.
struct PrivilegeSetupTarget {
  QString engine;   // the engine's file: `binary` with every link resolved; empty when refused
  dev_t device = 0; // the file the walk ended at, which root's step must find there
  ino_t inode = 0;
  QString refusal;  // why the set-up must not be done, or empty
};

// `binary`, every program the sudoers file names and the tools the set-up
// runs must be things only root could have changed (walkRootOnlyPath), the
// file `binary` leads to must be the engine's own and root's alone
// (checkEngineFile, which pins it), and every word of the sudoers file plain
// enough to need no quoting there.
PrivilegeSetupTarget privilegeSetupTarget(const QString& binary, const QString& user, const PrivilegeSetupPaths& paths);

// The refusal of privilegeSetupTarget, or the empty text.
QString privilegeSetupRefusal(const QString& binary, const QString& user, const PrivilegeSetupPaths& paths);

// The shell command that performs the set-up for `user` (uid `uid`) on the
// engine file of `target`, each step only when every step before it
// succeeded. The engine's owner and mode change only when its path, opened
// without following a link, still holds the pinned file, root's, regular,
// with one name and writable by neither group nor others; the sudoers file
// is checked with visudo before it replaces the old one.
QString privilegeSetupCommand(const PrivilegeSetupTarget& target, const QString& user, uid_t uid,
                              const PrivilegeSetupPaths& paths);

// The AppleScript that runs `command` as root after an administrator's
// approval.
QString administratorScript(const QString& command);

// This user's short login name, or the empty text when it cannot be read.
QString currentUserName();

class PrivilegeSetup {
 public:
  PrivilegeSetup(std::shared_ptr<ScriptRunner> runner, PrivilegeSetupPaths paths);

  // True when the set-up is in place for `binary`: it is the path last set
  // up, the file it leads to is the engine's, owned by root and set-user-ID,
  // and it serves this user.
  bool isInstalled(const QString& binary) const;

  // Runs the set-up with an administrator's approval on the engine file
  // `binary` leads to, unless privilegeSetupTarget refuses it; true on
  // success, when `binary` (as given) is also remembered as set up. A
  // refusal or a failed set-up is written to standard error with the path.
  bool install(const QString& binary) const;

  // Runs one AppleScript text.
  ScriptResult runScript(const QString& script) const;

  const PrivilegeSetupPaths& paths() const { return m_paths; }

 private:
  std::shared_ptr<ScriptRunner> m_runner;
  PrivilegeSetupPaths m_paths;
};

}  // namespace quillvane::app::platform
