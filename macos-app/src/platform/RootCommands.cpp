/*
 * Runs root commands through sudo as one child process each, with no shell in between: input read
 * from the null device, output and errors sent there, and the call blocking until the child ends,
 * whatever its result.
 */
#include "platform/RootCommands.hpp"

#include <QProcess>

#include <quillvane/build_config.hpp>

#include <utility>

namespace quillvane::app::platform {

SudoRootCommands::SudoRootCommands()
    : SudoRootCommands(QString::fromUtf8(build::kSudoPath), QString::fromUtf8(build::kRoutePath),
                       QString::fromUtf8(build::kShPath)) {}

SudoRootCommands::SudoRootCommands(QString sudo, QString route, QString shell)
    : m_sudo(std::move(sudo)), m_route(std::move(route)), m_shell(std::move(shell)) {}

void SudoRootCommands::routeDelete(const QStringList& arguments) {
  // The route tool's path comes first, then "delete" and the caller's arguments, so one call gives
  // sudo -n <route> delete <arguments>.
  runQuietly(QStringList{m_route, QStringLiteral("delete")} + arguments);
}

void SudoRootCommands::runCleanupScript(const QString& script) { runQuietly({m_shell, script}); }

void SudoRootCommands::runQuietly(const QStringList& arguments) const {
  // QProcess without an event loop: the waitFor calls work on any thread.
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // With -n in front, sudo ends with an error instead of waiting for a password when the sudoers
  // file does not allow the command.
  process.start(m_sudo, QStringList{QStringLiteral("-n")} + arguments);
  // A child that never started has nothing to wait for.
  if (!process.waitForStarted(-1)) return;
  process.waitForFinished(-1);
}

}  // namespace quillvane::app::platform
