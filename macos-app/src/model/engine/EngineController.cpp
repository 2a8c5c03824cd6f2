#include "model/engine/EngineController.hpp"

#include <QDebug>
#include <QFile>

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "model/GuiThread.hpp"
#include "model/engine/EngineCommandLine.hpp"
#include "model/engine/EngineLog.hpp"
#include "model/engine/EngineRecord.hpp"
#include "platform/EngineSignals.hpp"
#include "platform/PrivilegeSetup.hpp"
#include "platform/ProcessIdentity.hpp"
#include "platform/RootCommands.hpp"

namespace quillvane::app {
namespace {

// A file of any kind (a dangling link included) is at `path`.
bool somethingAt(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void wipe(QByteArray& secret) { OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size())); }

}  // namespace

PrivilegeCheck privilegeSetupWith(std::shared_ptr<platform::ScriptRunner> runner) {
  return [runner, setup = platform::PrivilegeSetup(runner, platform::PrivilegeSetupPaths::standard())](
             const QString& engine, std::stop_token quitting) {
    // The approval prompt waits for an administrator as long as it takes;
    // a quit ends it (at once when the quit came first).
    const std::stop_callback endPrompt(quitting, [&runner] { runner->cancel(); });
    return setup.isInstalled(engine) || setup.install(engine);
  };
}

EngineController::EngineController(EngineSeams seams, QObject* parent)
    : QObject(parent),
      m_launch(std::move(seams.launch)),
      m_signalling(std::move(seams.signalling)),
      m_privileges(seams.privileges ? std::move(seams.privileges)
                                    : privilegeSetupWith(std::make_shared<platform::OsascriptRunner>())),
      m_rootCommands(seams.rootCommands ? std::move(seams.rootCommands) : std::make_shared<platform::SudoRootCommands>()),
      m_files(seams.files.value_or(EngineFiles::standard())),
      m_cleanupGate(std::make_shared<CleanupGate>()) {
  const EngineSignalling real = EngineSignalling::real(m_files.hostEngineFile);
  if (!m_launch) m_launch = platform::launchEngine;
  if (!m_signalling.terminate) m_signalling.terminate = real.terminate;
  if (!m_signalling.isRunning) m_signalling.isRunning = real.isRunning;
  if (!m_signalling.hostEngine) m_signalling.hostEngine = real.hostEngine;
}

// The workers are joined after this (they are the last member): the connect
// job sees the quit and returns, a stop job finishes.
EngineController::~EngineController() { m_quitting.request_stop(); }

bool EngineController::idle() const {
  return (m_state == EngineState::idle || m_state == EngineState::failed) && m_cleanupGate->idle();
}

void EngineController::enter(EngineState state) {
  m_state = state;
  emit stateChanged(state);
}

void EngineController::report(const QString& key, const QString& detail) { emit statusChanged(key, detail); }

void EngineController::resumeAtStart() {
  const std::optional<EngineRecord> record = loadEngineRecord(m_files.engineRecord);
  if (!record) {
    // None, or nothing usable (damaged, not this user's own).
    if (!m_files.engineRecord.isEmpty()) QFile::remove(m_files.engineRecord);
    startRecoveryIfNeeded();
    return;
  }
  if (!m_signalling.isRunning(record->process())) {
    // Gone (a kill while the app was not running), or its id now names
    // another process: what it left is cleaned up as after an engine seen to
    // die, its smart-mode cleanup included.
    forgetEngineRecord(m_files.engineRecord, record->pid);
    startStopJob(StopRequest{.engine = std::nullopt, .serverIp = record->serverIp, .mode = record->mode}, false);
    if (record->mode != RoutingMode::smart) startRecoveryIfNeeded();
    return;
  }
  // No recovery then: a cleanup script there is this live engine's.
  m_reaper.watch(record->pid);  // a child of this process only in tests
  m_engine = RunningEngine{.pid = record->pid,
                           .startTime = record->startTime,
                           .program = record->program,
                           .serverIp = record->serverIp,
                           .mode = record->mode,
                           .node = record->node};
  enter(EngineState::starting);
  report(QStringLiteral("vpn_connecting"));
  startMonitor(true);
}

void EngineController::start(ConnectRequest request) {
  // An earlier connect job still running (a disconnect came while it was
  // being prepared) may yet launch: a second one would launch another engine,
  // and the unwanted one's stop would delete the live one's routes.
  if (m_connectJobRunning || m_state == EngineState::preparing || m_state == EngineState::starting ||
      m_state == EngineState::connected) {
    wipe(request.psk);
    return;
  }
  enter(EngineState::preparing);
  report(QStringLiteral("vpn_connecting"));
  QFile::remove(m_files.logFile);
  QFile::remove(m_files.pidFile);
  const quint64 attempt = ++m_attempt;
  m_connectJobRunning = true;
  m_workers.start([this, self = QPointer<EngineController>(this), request = std::move(request), attempt,
                   quitting = m_quitting.get_token()]() mutable {
    connectJob(std::move(request), attempt, quitting, self);
  });
}

// Runs on the job's thread: touches only what it was given and what never
// changes after construction, and hands its outcome back to the GUI thread.
void EngineController::connectJob(ConnectRequest request, quint64 attempt, std::stop_token quitting,
                                  const QPointer<EngineController>& self) {
  // A stop still deleting routes would hit the routes of the new engine.
  m_cleanupGate->waitUntilIdle();
  const bool permitted = !quitting.stop_requested() && m_privileges(request.engine, quitting);
  // The app quits: an engine launched now would run with nothing watching it.
  if (quitting.stop_requested()) {
    wipe(request.psk);
    return;
  }
  if (!permitted) {
    wipe(request.psk);
    onGuiThread(self, [attempt](EngineController& c) { c.launchRefused(attempt, QStringLiteral("user_cancelled"), {}); });
    return;
  }
  // Back to idle with the reason the engine could not be started.
  const auto failLaunch = [&self, attempt](const QString& error) {
    onGuiThread(self, [attempt, error](EngineController& c) {
      c.launchRefused(attempt, QStringLiteral("launch_failed"), error);
    });
  };
  // Without its log the app could never learn how the engine fares.
  const EngineLogFile log = createEngineLog(m_files.logFile);
  if (log.fd < 0) {
    wipe(request.psk);
    failLaunch(log.error);
    return;
  }
  const QString serverText = engineServerText(request.node);
  const platform::LaunchOutcome outcome = m_launch(platform::EngineLaunch{
      .program = request.engine,
      .arguments = engineArguments(serverText, request.node.serverName(), request.mode),
      .secretName = kPskEnvironmentVariable,
      .secretValue = request.psk,
      .outputFd = log.fd,
  });
  ::close(log.fd);
  wipe(request.psk);
  if (!outcome.pid) {
    failLaunch(outcome.error);
    return;
  }
  // Read before the reaper may reap it: once reaped, its id may name
  // another process. An engine that has ended already keeps start time 0,
  // which no process has, and so counts as gone.
  const std::optional<platform::ProcessIdentity> identity = platform::identifyProcess(*outcome.pid);
  m_reaper.watch(*outcome.pid);
  const RunningEngine engine{.pid = *outcome.pid,
                             .startTime = identity ? identity->startTime : 0,
                             .program = request.engine,
                             .serverIp = serverIpText(serverText),
                             .mode = request.mode,
                             .node = request.node};
  remember(engine);
  onGuiThread(self, [attempt, engine](EngineController& c) { c.launched(attempt, engine); });
}

void EngineController::launchRefused(quint64 attempt, const QString& key, const QString& detail) {
  m_connectJobRunning = false;
  // A disconnect or a newer connect has spoken since.
  if (attempt != m_attempt || m_state != EngineState::preparing) return;
  enter(EngineState::idle);
  report(key, detail);
}

void EngineController::launched(quint64 attempt, const RunningEngine& engine) {
  m_connectJobRunning = false;
  if (attempt != m_attempt || m_state != EngineState::preparing) {
    // Disconnected while it was being prepared: this engine is not wanted.
    startStopJob(StopRequest{.engine = engine.process(), .serverIp = engine.serverIp, .mode = engine.mode}, false);
    return;
  }
  m_engine = engine;
  enter(EngineState::starting);
  startMonitor();
}

void EngineController::remember(const RunningEngine& engine) const {
  if (m_files.engineRecord.isEmpty()) return;
  if (engine.startTime == 0) return;  // already gone: nothing to take back later
  const QString problem = saveEngineRecord(m_files.engineRecord, EngineRecord{.pid = engine.pid,
                                                                              .startTime = engine.startTime,
                                                                              .program = engine.program,
                                                                              .serverIp = engine.serverIp,
                                                                              .mode = engine.mode,
                                                                              .node = engine.node});
  if (!problem.isEmpty()) qWarning().noquote() << "the engine cannot be taken back after a quit:" << problem;
}

void EngineController::startMonitor(bool lookNow) {
  endMonitor();
  m_monitor = new EngineMonitor(
      m_files.logFile,
      EngineMonitorHooks{
          .engine = [this]() -> std::optional<platform::KnownProcess> {
            if (m_engine) return m_engine->process();
            return std::nullopt;
          },
          .isRunning = m_signalling.isRunning,
          .tunnelUp =
              [this] {
                enter(EngineState::connected);
                report(QStringLiteral("vpn_connected"));
              },
          .startFailed =
              [this] {
                // The engine may go on with routes and DNS switched: it is
                // stopped, so what the screen says is true.
                enter(EngineState::failed);
                report(QStringLiteral("connect_failed"));
                startStopJob(takeEngine(), false);
              },
          .hostHeld =
              [this] {
                // The engine ends by itself, having changed nothing; every
                // route and DNS setting there is belongs to the other engine.
                if (m_engine) forgetEngineRecord(m_files.engineRecord, m_engine->pid);
                m_engine.reset();
                enter(EngineState::failed);
                report(QStringLiteral("connect_failed"));
              },
          .engineGone =
              [this](bool wasConnected) {
                StopRequest leftovers = takeEngine();
                if (leftovers.engine) forgetEngineRecord(m_files.engineRecord, leftovers.engine->pid);
                leftovers.engine.reset();  // gone: nothing to stop
                enter(EngineState::idle);
                report(wasConnected ? QStringLiteral("process_exited") : QStringLiteral("process_crashed"));
                startStopJob(std::move(leftovers), false);
              },
      },
      this, lookNow);
}

void EngineController::endMonitor() {
  if (m_monitor) m_monitor->cancel();
  m_monitor = nullptr;
}

void EngineController::stop() {
  endMonitor();
  StopRequest request = takeEngine();
  enter(EngineState::stopping);
  report(QStringLiteral("disconnecting"));
  startStopJob(std::move(request), true);
}

StopRequest EngineController::takeEngine() {
  StopRequest request;
  if (m_engine) {
    request = StopRequest{.engine = m_engine->process(), .serverIp = m_engine->serverIp, .mode = m_engine->mode};
  }
  m_engine.reset();
  return request;
}

void EngineController::startStopJob(StopRequest request, bool reportDisconnected) {
  m_workers.start([request = std::move(request), reportDisconnected, pass = CleanupGate::Pass(m_cleanupGate),
                   commands = m_rootCommands, files = m_files, signalling = m_signalling,
                   self = QPointer<EngineController>(this)] {
    runStopTask(request, *commands, files, signalling);
    if (request.engine) forgetEngineRecord(files.engineRecord, request.engine->pid);
    if (!reportDisconnected) return;
    onGuiThread(self, [](EngineController& c) {
      // A connect made meanwhile (it waited for this job) has its own status.
      if (c.m_state != EngineState::stopping) return;
      c.enter(EngineState::idle);
      c.report(QStringLiteral("disconnected"));
    });
  });
}

// An earlier smart-mode engine may have left its CN routes behind (the app
// or the engine was killed): its cleanup script is still there.
void EngineController::startRecoveryIfNeeded() {
  if (!somethingAt(m_files.cleanupScript)) return;
  // Whose script it is cannot be told: while any engine holds the host, it
  // may be that engine's own.
  m_workers.start([pass = CleanupGate::Pass(m_cleanupGate), commands = m_rootCommands, files = m_files,
                   hostEngine = m_signalling.hostEngine] {
    runSmartCleanup(*commands, files, HostCheck(hostEngine, std::nullopt));
  });
}

}  // namespace quillvane::app
