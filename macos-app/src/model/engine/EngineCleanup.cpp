#include "model/engine/EngineCleanup.hpp"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <thread>

#include "platform/EngineHoldingHost.hpp"
#include "platform/EngineSignals.hpp"
#include "platform/RootCommands.hpp"
#include "platform/TrustedRootFile.hpp"

namespace quillvane::app {
namespace {

// A plain IPv4 or IPv6 address, as the engine requires of the node host.
bool isAddressLiteral(const QString& host) {
  const QByteArray text = host.toUtf8();
  in6_addr address{};
  return ::inet_pton(AF_INET, text.constData(), &address) == 1 ||
         ::inet_pton(AF_INET6, text.constData(), &address) == 1;
}

// The server route's deletion runs as root, and the password-free rule
// allows any `route delete`: a host from the service such as "0.0.0.0/0"
// or a name must not become what it deletes.
void deleteServerRoute(const QString& serverIp, platform::RootCommands& commands, const HostCheck& check) {
  if (serverIp.isEmpty()) return;
  if (!isAddressLiteral(serverIp)) {
    qWarning().noquote() << "server route not deleted: the node host" << serverIp << "is not an IP address";
    return;
  }
  if (check.mayRun(QStringLiteral("server route ") + serverIp)) commands.routeDelete({serverIp});
}

// A split route, by destination alone.
void deleteSplitRoute(const QString& destination, platform::RootCommands& commands, const HostCheck& check) {
  if (check.mayRun(QStringLiteral("route ") + destination)) commands.routeDelete({QStringLiteral("-net"), destination});
}

}  // namespace

EngineSignalling EngineSignalling::real(const QString& hostEngineFile) {
  return EngineSignalling{.terminate = platform::terminateEngine,
                          .isRunning = platform::stillRuns,
                          .hostEngine = [hostEngineFile] { return platform::engineHoldingHost(hostEngineFile); }};
}

bool HostCheck::mayRun(const QString& what) const {
  const std::optional<platform::KnownProcess> holder = m_hostEngine ? m_hostEngine() : std::nullopt;
  if (!holder) return true;
  // The engine cleaned up after may still run (it ignored SIGTERM, or its
  // teardown takes long): what is there is its own.
  if (m_cleansUpAfter && m_cleansUpAfter->pid == holder->pid && m_cleansUpAfter->startTime == holder->startTime) {
    return true;
  }
  qWarning().noquote() << what << "left alone: the engine with process id" << holder->pid << "holds the host";
  return false;
}

void runStopTask(const StopRequest& request, platform::RootCommands& commands, const EngineFiles& files,
                 const EngineSignalling& signalling) {
  if (request.engine) {
    // The engine restores DNS and removes its routes on SIGTERM; give it the
    // time for that, then delete the routes ourselves whatever happened.
    signalling.terminate(*request.engine);
    for (int i = 0; i < kStopPollCount; ++i) {
      if (!signalling.isRunning(*request.engine)) break;
      std::this_thread::sleep_for(kStopPollInterval);
    }
  }
  const HostCheck check(signalling.hostEngine, request.engine);
  deleteServerRoute(request.serverIp, commands, check);
  deleteSplitRoute(QStringLiteral("0.0.0.0/1"), commands, check);
  deleteSplitRoute(QStringLiteral("128.0.0.0/1"), commands, check);
  if (request.mode == RoutingMode::smart) runSmartCleanup(commands, files, check);
}

void runSmartCleanup(platform::RootCommands& commands, const EngineFiles& files, const HostCheck& check) {
  if (!check.mayRun(QStringLiteral("cleanup script"))) return;
  if (platform::isTrustedRootFile(files.cleanupScript)) commands.runCleanupScript(files.cleanupScript);
  // Asked again after the script, which takes a while: the files of an
  // engine that took the host meanwhile are that engine's.
  if (!check.mayRun(QStringLiteral("crash-recovery files"))) return;
  // Both belong to root; these usually fail, and the engine removes them at
  // its own teardown.
  QFile::remove(files.cleanupScript);
  QFile::remove(files.gatewayFile);
}

void CleanupGate::enter() {
  std::lock_guard lock(m_mutex);
  ++m_running;
}

void CleanupGate::leave() {
  std::lock_guard lock(m_mutex);
  if (--m_running == 0) m_idle.notify_all();
}

bool CleanupGate::idle() {
  std::lock_guard lock(m_mutex);
  return m_running == 0;
}

void CleanupGate::waitUntilIdle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_running == 0; });
}

}  // namespace quillvane::app
