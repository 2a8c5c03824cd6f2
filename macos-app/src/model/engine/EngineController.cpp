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
  const EngineSignalling real = EngineSignalling::real();
  if (!m_launch) m_launch = platform::launchEngine;
  if (!m_signalling.terminate) m_signalling.terminate = real.terminate;
  if (!m_signalling.isRunning) m_signalling.isRunning = real.isRunning;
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
  std::optional<RunningEngine> engine = recordedEngine();
  if (!engine) {
    startRecoveryIfNeeded();
    return;
  }
  // No recovery then: a cleanup script there is this live engine's.
  m_reaper.watch(engine->pid);  // a child of this process only in tests
  m_engine = std::move(engine);
  enter(EngineState::starting);
  report(QStringLiteral("vpn_connecting"));
  startMonitor(true);
}

std::optional<RunningEngine> EngineController::recordedEngine() {
  const std::optional<EngineRecord> record = loadEngineRecord(m_files.engineRecord);
  if (!record) {
    // None, or nothing usable (damaged, not this user's own).
    if (!m_files.engineRecord.isEmpty()) QFile::remove(m_files.engineRecord);
    return std::nullopt;
  }
  const std::optional<platform::ProcessIdentity> process = platform::identifyProcess(record->pid);
  // Gone, or the id now belongs to another process.
  if (!process || !record->names(*process)) {
    forgetEngineRecord(m_files.engineRecord, record->pid);
    return std::nullopt;
  }
  return RunningEngine{.pid = record->pid, .serverIp = record->serverIp, .mode = record->mode, .node = record->node};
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
  m_reaper.watch(*outcome.pid);
  const RunningEngine engine{
      .pid = *outcome.pid, .serverIp = serverIpText(serverText), .mode = request.mode, .node = request.node};
  remember(engine, request.engine);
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
    startStopJob(StopRequest{.pid = engine.pid, .serverIp = engine.serverIp, .mode = engine.mode}, false);
    return;
  }
  m_engine = engine;
  enter(EngineState::starting);
  startMonitor();
}

void EngineController::remember(const RunningEngine& engine, const QString& program) const {
  if (m_files.engineRecord.isEmpty()) return;
  // Read now: the start time is the process's from its start on.
  const std::optional<platform::ProcessIdentity> process = platform::identifyProcess(engine.pid);
  if (!process) return;  // already gone: nothing to take back later
  const QString problem = saveEngineRecord(m_files.engineRecord, EngineRecord{.pid = engine.pid,
                                                                              .startTime = process->startTime,
                                                                              .program = program,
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
          .tunnelPid = [this]() -> std::optional<qint32> {
            if (m_engine) return m_engine->pid;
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
                if (leftovers.pid) forgetEngineRecord(m_files.engineRecord, *leftovers.pid);
                leftovers.pid.reset();  // gone; its id may already be another process's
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
  if (m_engine) request = StopRequest{.pid = m_engine->pid, .serverIp = m_engine->serverIp, .mode = m_engine->mode};
  m_engine.reset();
  return request;
}

void EngineController::startStopJob(StopRequest request, bool reportDisconnected) {
  m_workers.start([request = std::move(request), reportDisconnected, pass = CleanupGate::Pass(m_cleanupGate),
                   commands = m_rootCommands, files = m_files, signalling = m_signalling,
                   self = QPointer<EngineController>(this)] {
    runStopTask(request, *commands, files, signalling);
    if (request.pid) forgetEngineRecord(files.engineRecord, *request.pid);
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
  m_workers.start([pass = CleanupGate::Pass(m_cleanupGate), commands = m_rootCommands, files = m_files] {
    runSmartCleanup(*commands, files);
  });
}

}  // namespace quillvane::app
