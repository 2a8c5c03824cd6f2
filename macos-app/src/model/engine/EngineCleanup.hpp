// What the app does after the engine: the stop job of a disconnect and the
// start-up recovery after a smart-mode engine that was never cleaned up.
// Both block (up to 8 s waiting for the engine, plus the root commands) and
// run on the engine controller's worker threads; they touch none of its state.
//
// One rule for every clean-up: no step of it (a route deletion, the cleanup
// script with the removal of the crash-recovery files) runs while an engine
// other than the one it cleans up after holds the host, since every route and
// file there is then that engine's. It is asked right before each step, as
// another engine (another instance of the app, one started by hand) may take
// the host at any time; a skipped step is one line on standard error.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "model/RoutingMode.hpp"
#include "model/engine/EngineFiles.hpp"
#include "platform/ProcessIdentity.hpp"

namespace quillvane::app {

namespace platform {
class RootCommands;
}  // namespace platform

// Bounds of the wait for the engine's own teardown after SIGTERM.
inline constexpr int kStopPollCount = 40;
inline constexpr std::chrono::milliseconds kStopPollInterval{200};

struct StopRequest {
  std::optional<platform::KnownProcess> engine;  // the engine to stop, when it may still run
  QString serverIp;                              // destination of the server route; empty: none
  RoutingMode mode = RoutingMode::safe;
};

// The process facilities of the engine control (a seam for tests).
struct EngineSignalling {
  std::function<int(const platform::KnownProcess&)> terminate;   // SIGTERM, never to a later process with its id
  std::function<bool(const platform::KnownProcess&)> isRunning;  // the liveness test, by id, start time and name
  std::function<std::optional<platform::KnownProcess>()> hostEngine;  // the engine holding the host now, if any
  // The real ones; the engine holding the host is the one `hostEngineFile` names.
  static EngineSignalling real(const QString& hostEngineFile);
};

// Whether a clean-up step may run: not while an engine other than
// `cleansUpAfter` (none: any engine) holds the host.
class HostCheck {
 public:
  HostCheck(std::function<std::optional<platform::KnownProcess>()> hostEngine,
            std::optional<platform::KnownProcess> cleansUpAfter)
      : m_hostEngine(std::move(hostEngine)), m_cleansUpAfter(std::move(cleansUpAfter)) {}

  // Asked right before the step `what`; false (and the line on standard
  // error) when it must be skipped.
  bool mayRun(const QString& what) const;

 private:
  std::function<std::optional<platform::KnownProcess>()> m_hostEngine;
  std::optional<platform::KnownProcess> m_cleansUpAfter;
};

// SIGTERM to the engine, up to 40 x 200 ms for it to go, then the server
// route and the two split routes deleted, and in smart mode the cleanup;
// each of these under the rule above.
void runStopTask(const StopRequest& request, platform::RootCommands& commands, const EngineFiles& files,
                 const EngineSignalling& signalling);

// Runs the cleanup script (only when it is a trusted root file) and then
// tries to delete it and the gateway file; nothing while `check` forbids it.
void runSmartCleanup(platform::RootCommands& commands, const EngineFiles& files, const HostCheck& check);

// Counts the stop and recovery tasks in flight, so a connect can wait until
// they have finished: their route deletions would otherwise remove the routes
// of the engine that the connect starts.
class CleanupGate {
 public:
  // Held by one stop or recovery task from its start on the GUI thread until
  // it has finished on its own thread.
  class Pass {
   public:
    explicit Pass(std::shared_ptr<CleanupGate> gate) : m_gate(std::move(gate)) { m_gate->enter(); }
    ~Pass() {
      if (m_gate) m_gate->leave();
    }
    Pass(Pass&& other) noexcept = default;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;

   private:
    std::shared_ptr<CleanupGate> m_gate;
  };

  // Blocks until no task holds a pass.
  void waitUntilIdle();
  // No task holds a pass now.
  bool idle();

 private:
  void enter();
  void leave();

  std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_running = 0;
};

}  // namespace quillvane::app
