// What the app does after the engine: the stop job of a disconnect and the
// start-up recovery after a smart-mode engine that was never cleaned up.
// Both block (up to 8 s waiting for the engine, plus the root commands) and
// run on the engine controller's worker threads; they touch none of its state.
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

namespace quillvane::app {

namespace platform {
class RootCommands;
}  // namespace platform

// Bounds of the wait for the engine's own teardown after SIGTERM.
inline constexpr int kStopPollCount = 40;
inline constexpr std::chrono::milliseconds kStopPollInterval{200};

struct StopRequest {
  std::optional<qint32> pid;  // the engine to stop, if one was recorded
  QString serverIp;           // destination of the server route; empty: none
  RoutingMode mode = RoutingMode::safe;
};

// The process facilities of the stop task (a seam for tests).
struct EngineSignalling {
  std::function<int(qint32)> terminate;   // sends SIGTERM
  std::function<bool(qint32)> isRunning;  // the liveness test
  static EngineSignalling real();
};

// SIGTERM to the engine, up to 40 x 200 ms for it to go, then the server
// route and the two split routes deleted, and in smart mode the cleanup.
void runStopTask(const StopRequest& request, platform::RootCommands& commands, const EngineFiles& files,
                 const EngineSignalling& signalling);

// Runs the cleanup script (only when it is a trusted root file) and then
// tries to delete it and the gateway file.
void runSmartCleanup(platform::RootCommands& commands, const EngineFiles& files);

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
