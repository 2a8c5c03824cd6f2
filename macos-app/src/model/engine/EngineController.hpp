// The engine's whole life as the app sees it: the connect (privilege set-up
// and launch), the monitor, the stop, and the start-up recovery after a
// smart-mode engine that was never cleaned up.
//
// States:
//   idle       no engine started or watched; the status of the start, of the
//              last stop, refusal or failure.
//   preparing  the connect job waits for a stop in flight, sets up
//              privileges and launches ("vpn_connecting"). A disconnect
//              leaves the job to end by itself: an engine it launches then
//              is stopped at once, and no new connect starts before it ends.
//   starting   the engine runs and is watched; no tunnel yet.
//   connected  the engine's tunnel is up ("vpn_connected").
//   failed     a failure marker came first: the engine was handed to a stop
//              job that ends it if it still runs ("connect_failed").
//   stopping   a disconnect's stop job runs ("disconnecting").
// Whenever the engine is given up (a stop, a failed start, its death), a stop
// job deletes the routes it may have left, and in smart mode runs its
// cleanup; a connect waits until every such job has finished. An engine that
// ended because another engine holds the host changed nothing: nothing is
// cleaned up after it, since all there is belongs to the other engine. No
// clean-up touches anything while another engine holds the host (see
// EngineCleanup), which keeps two instances of the app, or an engine started
// by hand, from stripping a live engine's routes.
//
// The engine is known by its process id with its start time and name: an id
// that comes to name another process counts as the engine gone, and is never
// signalled.
//
// Quitting leaves the engine running. Its record (EngineRecord) outlives the
// app, and at the next start the controller takes that engine back: it is
// watched, shown and stopped as if just launched (starting, then connected
// once its log holds the tunnel-up line). A recorded engine found gone then
// is cleaned up after as one seen to die.
//
// Thread rule: used on the GUI thread. The connect and stop jobs run on
// threads of their own, owned here and joined at destruction, and hand every
// change back to the GUI thread; the monitor runs on the GUI thread.
//
// Quitting (the controller's end) is prompt: a connect job gives up, ending
// an approval prompt still shown and launching nothing; only a stop in
// flight is waited for (its bounded wait and route deletions).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "model/ApiRecords.hpp"
#include "model/RoutingMode.hpp"
#include "model/engine/EngineCleanup.hpp"
#include "model/engine/EngineFiles.hpp"
#include "model/engine/EngineMonitor.hpp"
#include "model/engine/WorkerThreads.hpp"
#include "platform/EngineProcess.hpp"
#include "platform/ProcessIdentity.hpp"

namespace quillvane::app {

class CleanupGate;
namespace platform {
class RootCommands;
class ScriptRunner;
}  // namespace platform

enum class EngineState { idle, preparing, starting, connected, failed, stopping };

// Sets up the privileges the engine needs unless they are in place; false
// when that was refused or failed. Blocks (it may wait for an administrator),
// but gives up, false, once `quitting` is requested.
using PrivilegeCheck = std::function<bool(const QString& engine, std::stop_token quitting)>;

// The privilege set-up at its standard paths, through `runner`; a quit
// cancels the runner, which ends the approval prompt.
PrivilegeCheck privilegeSetupWith(std::shared_ptr<platform::ScriptRunner> runner);

// The replaceable collaborators of the engine control; an empty member means
// the real one. Tests put fakes here.
struct EngineSeams {
  std::function<platform::LaunchOutcome(const platform::EngineLaunch&)> launch = {};  // starts the engine process
  EngineSignalling signalling = {};  // SIGTERM, the liveness test, the engine holding the host
  PrivilegeCheck privileges = {};                                 // the one-time privilege set-up
  std::shared_ptr<platform::RootCommands> rootCommands = nullptr;           // route deletions and cleanup as root
  std::optional<EngineFiles> files = std::nullopt;                // engine log and crash-recovery paths
};

// What a connect needs; the key is wiped once the engine has it.
struct ConnectRequest {
  QString engine;  // the program
  NodeInfo node;
  RoutingMode mode = RoutingMode::safe;
  QByteArray psk;
};

// The engine started and watched now.
struct RunningEngine {
  qint32 pid = 0;
  quint64 startTime = 0;  // with the program, tells it apart from a later process with its id
  QString program;        // the file it was started from
  QString serverIp;       // destination of the server route
  RoutingMode mode = RoutingMode::safe;
  NodeInfo node;          // the node it was started for

  platform::KnownProcess process() const { return {.pid = pid, .startTime = startTime, .program = program}; }
};

class EngineController final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(EngineController)

 public:
  // Idle; resumeAtStart() looks at what an earlier run of the app left.
  explicit EngineController(EngineSeams seams = {}, QObject* parent = nullptr);
  // Quitting: a connect job gives up at once and launches nothing; a stop
  // job still running finishes (its bounded wait and route deletions).
  ~EngineController() override;

  // At the app's start: takes back the recorded engine when it still runs
  // (then starting, or connected at the first look at its log); else drops
  // the record and cleans up after that engine as after one seen to die,
  // and starts the recovery when a cleanup script is left over. Returns at
  // once.
  void resumeAtStart();

  // From idle, failed or stopping: prepares and launches the engine for
  // `request`; returns at once. Ignored while an engine starts or runs, and
  // while the connect job of an earlier start still runs.
  void start(ConnectRequest request);
  // Gives up the engine: SIGTERM and the wait when one runs, then its routes
  // and the smart-mode cleanup; ends in "disconnected". Returns at once.
  void stop();

  EngineState state() const { return m_state; }
  const std::optional<RunningEngine>& engine() const { return m_engine; }
  // No engine is running, starting or being stopped.
  bool idle() const;
  const EngineFiles& files() const { return m_files; }

 signals:
  // Sent after the state has changed.
  void stateChanged(quillvane::app::EngineState state);
  // A new status for the screens: the key of its text and what fills its
  // placeholder (empty when it has none).
  void statusChanged(const QString& key, const QString& detail);

 private:
  void enter(EngineState state);
  void report(const QString& key, const QString& detail = QString());
  // The connect's blocking part, on a worker thread; `self` reaches back.
  void connectJob(ConnectRequest request, quint64 attempt, std::stop_token quitting,
                  const QPointer<EngineController>& self);
  void launched(quint64 attempt, const RunningEngine& engine);
  // Records `engine` for the app's next start.
  void remember(const RunningEngine& engine) const;
  void launchRefused(quint64 attempt, const QString& key, const QString& detail);
  void startMonitor(bool lookNow = false);
  void endMonitor();
  // Hands the watched engine over for a stop job and forgets it.
  StopRequest takeEngine();
  // A disconnect's job (reportDisconnected) ends in "disconnected".
  void startStopJob(StopRequest request, bool reportDisconnected);
  void startRecoveryIfNeeded();

  std::function<platform::LaunchOutcome(const platform::EngineLaunch&)> m_launch;
  EngineSignalling m_signalling;
  PrivilegeCheck m_privileges;
  std::shared_ptr<platform::RootCommands> m_rootCommands;
  EngineFiles m_files;
  // Stop and recovery jobs in flight; a connect waits for them.
  std::shared_ptr<CleanupGate> m_cleanupGate;
  platform::ChildReaper m_reaper;

  EngineState m_state = EngineState::idle;
  quint64 m_attempt = 0;  // counts connects; a late result of an earlier one is not this one's
  bool m_connectJobRunning = false;  // until its outcome is back on the GUI thread
  std::stop_source m_quitting;       // requested when the controller goes
  std::optional<RunningEngine> m_engine;
  QPointer<EngineMonitor> m_monitor;  // deletes itself when it ends

  // Last: joined first, while everything the jobs use still exists.
  WorkerThreads m_workers;
};

}  // namespace quillvane::app
