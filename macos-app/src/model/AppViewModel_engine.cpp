// Engine launch, monitoring and stop.
//
// Connection states, as the flags and the status show them:
//   Idle       not connected, not loading, no engine id, no monitor; the
//              status of the start, of the last stop, refusal or failure.
//   Preparing  loading, no engine id yet: the connect task waits for a stop
//              in flight, sets up privileges and launches ("vpn_connecting").
//   Starting   loading, engine id recorded, monitor running ("vpn_connecting").
//   Connected  connected, engine id recorded, monitor running ("vpn_connected").
//   Failed     a failure marker came first: not loading, the engine id
//              handed to a stop task that ends the engine if it still runs,
//              the monitor ended ("connect_failed").
//   Stopping   the stop task runs: id cleared, monitor cancelled ("disconnecting").
// Whenever the engine is given up (a stop, a failed start, its death), a
// stop task deletes the routes it may have left, and in smart mode runs its
// cleanup; a connect waits until every such task has finished. The connect
// and stop tasks run on threads of their own and hand every property change
// back to the GUI thread; the monitor runs on the GUI thread.
#include <QFile>

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "model/AppViewModel.hpp"
#include "model/EngineCleanup.hpp"
#include "model/EngineCommandLine.hpp"
#include "model/EngineLog.hpp"
#include "model/EngineMonitor.hpp"
#include "model/GuiThread.hpp"
#include "platform/EngineProcess.hpp"
#include "platform/EngineSignals.hpp"
#include "platform/PrivilegeSetup.hpp"

namespace quillvane::app {
namespace {

// What the connect task needs, copied on the GUI thread.
struct ConnectJob {
  QString engine;
  QString serverText;
  QString serverName;
  RoutingMode mode = RoutingMode::safe;
  QByteArray psk;
  QString logFile;
};

// A file of any kind (a dangling link included) is at `path`.
bool somethingAt(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

void AppViewModel::vpnConnect() {
  if (!m_selectedNode) {
    publish(m_vpnStatus, statusText(QStringLiteral("select_node_first")));
    return;
  }
  if (m_psk.isEmpty()) {
    publish(m_vpnStatus, statusText(QStringLiteral("psk_not_ready")));
    return;
  }
  const QString engine = binaryPath();
  if (engine.isEmpty()) {
    publish(m_vpnStatus, statusText(QStringLiteral("binary_not_found")));
    return;
  }
  publish(m_isVpnLoading, true);
  publish(m_vpnStatus, statusText(QStringLiteral("vpn_connecting")));
  QFile::remove(m_engineFiles.logFile);
  QFile::remove(m_engineFiles.pidFile);

  ConnectJob job{
      .engine = engine,
      .serverText = engineServerText(*m_selectedNode),
      .serverName = m_selectedNode->serverName(),
      .mode = routingMode(),
      .psk = m_psk.toUtf8(),
      .logFile = m_engineFiles.logFile,
  };
  std::thread([job = std::move(job), privileges = *m_privileges, gate = m_cleanupGate,
               self = QPointer<AppViewModel>(this)]() mutable {
    // A stop still deleting routes would hit the routes of the new engine.
    gate->waitUntilIdle();
    if (!privileges.isInstalled(job.engine) && !privileges.install(job.engine)) {
      OPENSSL_cleanse(job.psk.data(), static_cast<size_t>(job.psk.size()));
      onGuiThread(self, [](AppViewModel& vm) {
        vm.publish(vm.m_isVpnLoading, false);
        vm.publish(vm.m_vpnStatus, statusText(QStringLiteral("user_cancelled")));
      });
      return;
    }
    // Back to Idle with the reason the engine could not be started.
    const auto failLaunch = [&self](const QString& error) {
      onGuiThread(self, [error](AppViewModel& vm) {
        vm.publish(vm.m_isVpnLoading, false);
        vm.publish(vm.m_vpnStatus, statusText(QStringLiteral("launch_failed")).replace(QStringLiteral("%@"), error));
      });
    };
    // Without its log the app could never learn how the engine fares.
    const EngineLogFile log = createEngineLog(job.logFile);
    if (log.fd < 0) {
      OPENSSL_cleanse(job.psk.data(), static_cast<size_t>(job.psk.size()));
      failLaunch(log.error);
      return;
    }
    const LaunchOutcome launched = launchEngine(EngineLaunch{
        .program = job.engine,
        .arguments = engineArguments(job.serverText, job.serverName, job.mode),
        .secretName = kPskEnvironmentVariable,
        .secretValue = job.psk,
        .outputFd = log.fd,
    });
    ::close(log.fd);
    OPENSSL_cleanse(job.psk.data(), static_cast<size_t>(job.psk.size()));
    if (!launched.pid) {
      failLaunch(launched.error);
      return;
    }
    onGuiThread(self, [pid = *launched.pid, serverIp = serverIpText(job.serverText), mode = job.mode](AppViewModel& vm) {
      vm.m_tunnelPid = pid;
      vm.m_connectedServerIp = serverIp;
      vm.m_connectedRoutingMode = mode;
      vm.startMonitoring();
    });
  }).detach();
}

void AppViewModel::startMonitoring() {
  cancelMonitor();
  m_monitorTask = new EngineMonitor(
      m_engineFiles.logFile,
      EngineMonitorHooks{
          .tunnelPid = [this] { return m_tunnelPid; },
          .isRunning = isProcessRunning,
          .tunnelUp =
              [this] {
                publish(m_isConnected, true);
                publish(m_isVpnLoading, false);
                publish(m_vpnStatus, statusText(QStringLiteral("vpn_connected")));
              },
          .startFailed =
              [this] {
                // The engine may go on with routes and DNS switched: it is
                // stopped, so what the screen says is true.
                publish(m_isVpnLoading, false);
                publish(m_vpnStatus, statusText(QStringLiteral("connect_failed")));
                startStopTask(takeEngine(), false);
              },
          .engineGone =
              [this](bool wasConnected) {
                publish(m_isConnected, false);
                publish(m_isVpnLoading, false);
                StopRequest leftovers = takeEngine();
                leftovers.pid.reset();  // gone; its id may already be another process's
                publish(m_vpnStatus,
                        statusText(wasConnected ? QStringLiteral("process_exited") : QStringLiteral("process_crashed")));
                startStopTask(std::move(leftovers), false);
              },
      },
      this);
}

void AppViewModel::cancelMonitor() {
  if (auto* monitor = qobject_cast<EngineMonitor*>(m_monitorTask.data())) monitor->cancel();
}

void AppViewModel::vpnDisconnect() {
  cancelMonitor();
  m_monitorTask = nullptr;
  StopRequest request = takeEngine();
  publish(m_isConnected, false);
  publish(m_isVpnLoading, false);
  publish(m_vpnStatus, statusText(QStringLiteral("disconnecting")));
  startStopTask(std::move(request), true);
}

StopRequest AppViewModel::takeEngine() {
  StopRequest request{
      .pid = m_tunnelPid,
      .serverIp = m_connectedServerIp.value_or(QString()),
      .mode = m_connectedRoutingMode,
  };
  m_tunnelPid.reset();
  m_connectedServerIp.reset();
  return request;
}

void AppViewModel::startStopTask(StopRequest request, bool reportDisconnected) {
  std::thread([request = std::move(request), reportDisconnected, pass = CleanupGate::Pass(m_cleanupGate),
               commands = m_rootCommands, files = m_engineFiles, self = QPointer<AppViewModel>(this)] {
    runStopTask(request, *commands, files, EngineSignalling::real());
    if (!reportDisconnected) return;
    onGuiThread(self, [](AppViewModel& vm) {
      // A connect made meanwhile (it waited for this task) has its own status.
      if (vm.m_isVpnLoading || vm.m_isConnected) return;
      vm.publish(vm.m_vpnStatus, statusText(QStringLiteral("disconnected")));
    });
  }).detach();
}

bool AppViewModel::engineIdle() const {
  return !m_isConnected && !m_isVpnLoading && !m_tunnelPid && m_cleanupGate->idle();
}

// An earlier smart-mode engine may have left its CN routes behind (the app
// or the engine was killed): its cleanup script is still there.
void AppViewModel::startRecoveryIfNeeded() {
  if (!somethingAt(m_engineFiles.cleanupScript)) return;
  std::thread([pass = CleanupGate::Pass(m_cleanupGate), commands = m_rootCommands, files = m_engineFiles] {
    runSmartCleanup(*commands, files);
  }).detach();
}

}  // namespace quillvane::app
