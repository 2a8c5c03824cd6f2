#include "model/engine/EngineCleanup.hpp"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <thread>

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
void deleteServerRoute(const QString& serverIp, platform::RootCommands& commands) {
  if (serverIp.isEmpty()) return;
  if (!isAddressLiteral(serverIp)) {
    qWarning().noquote() << "server route not deleted: the node host" << serverIp << "is not an IP address";
    return;
  }
  commands.routeDelete({serverIp});
}

}  // namespace

EngineSignalling EngineSignalling::real() {
  return EngineSignalling{.terminate = platform::terminateEngine, .isRunning = platform::isProcessRunning};
}

void runStopTask(const StopRequest& request, platform::RootCommands& commands, const EngineFiles& files,
                 const EngineSignalling& signalling) {
  if (request.pid) {
    // The engine restores DNS and removes its routes on SIGTERM; give it the
    // time for that, then delete the routes ourselves whatever happened.
    signalling.terminate(*request.pid);
    for (int i = 0; i < kStopPollCount; ++i) {
      if (!signalling.isRunning(*request.pid)) break;
      std::this_thread::sleep_for(kStopPollInterval);
    }
  }
  deleteServerRoute(request.serverIp, commands);
  // The split routes, by destination alone.
  commands.routeDelete({QStringLiteral("-net"), QStringLiteral("0.0.0.0/1")});
  commands.routeDelete({QStringLiteral("-net"), QStringLiteral("128.0.0.0/1")});
  if (request.mode == RoutingMode::smart) runSmartCleanup(commands, files);
}

void runSmartCleanup(platform::RootCommands& commands, const EngineFiles& files) {
  if (platform::isTrustedRootFile(files.cleanupScript)) commands.runCleanupScript(files.cleanupScript);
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
