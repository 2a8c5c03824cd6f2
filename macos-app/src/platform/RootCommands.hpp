// The commands the app runs with root rights after the engine has stopped:
// route deletions and the smart-mode cleanup script, each through
// "sudo -n" (never a password prompt) as the sudoers file of the privilege
// set-up allows. A seam, so tests record the commands instead of running them.
#pragma once

#include <QString>
#include <QStringList>

namespace quillvane::app::platform {

class RootCommands {
 public:
  virtual ~RootCommands() = default;
  // route delete <arguments>; waits for it; start failures and the exit
  // status are ignored. Blocks: call off the GUI thread.
  virtual void routeDelete(const QStringList& arguments) = 0;
  // sh <script>; waits for it; failures ignored. Blocks.
  virtual void runCleanupScript(const QString& script) = 0;
};

// The real commands: `sudo -n <route> delete ...` and `sudo -n <sh> <script>`,
// each started directly (no shell in between) with its output discarded.
class SudoRootCommands final : public RootCommands {
 public:
  // The build-time paths of sudo, route and sh.
  SudoRootCommands();
  SudoRootCommands(QString sudo, QString route, QString shell);

  void routeDelete(const QStringList& arguments) override;
  void runCleanupScript(const QString& script) override;

 private:
  void runQuietly(const QStringList& arguments) const;

  QString m_sudo;
  QString m_route;
  QString m_shell;
};

}  // namespace quillvane::app::platform
