// Watches a started engine from the GUI thread: once a second it reads the
// engine log and tests whether the engine process still exists.
//
// Until the tunnel is up, each pass searches the whole log for the tunnel-up
// marker and, only when it is absent, for a failure marker; once the tunnel
// is up the log is no longer examined. After the log, the pass tests the
// engine's process (asked afresh each pass, since a stop clears it) by its
// id, start time and name: an id that now names another process counts as
// the engine gone.
// The monitor ends after a failure marker (or the sign that another engine
// holds the host), after the engine has gone, or when
// cancelled; it then deletes itself, which clears every QPointer to it.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/ProcessIdentity.hpp"

namespace quillvane::app {

struct EngineMonitorHooks {
  std::function<std::optional<platform::KnownProcess>()> engine;  // the engine being watched, if any
  std::function<bool(const platform::KnownProcess&)> isRunning;   // the liveness test
  std::function<void()> tunnelUp;                    // tunnel-up marker seen
  std::function<void()> startFailed;                 // failure marker seen first; the monitor ends
  std::function<void()> hostHeld;                    // another engine holds the host; the monitor ends
  std::function<void(bool wasConnected)> engineGone;  // the engine has gone; the monitor ends
};

class EngineMonitor final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(EngineMonitor)

 public:
  static constexpr std::chrono::milliseconds kPeriod{1000};

  // Starts watching at once; the first pass runs one period from now, or as
  // soon as the event loop runs with `lookNow` (an engine taken back at the
  // app's start shows its state at once).
  EngineMonitor(QString logFile, EngineMonitorHooks hooks, QObject* parent, bool lookNow = false);

  // Ends the monitor without another pass. A pass in the middle of a stop
  // could otherwise report a tunnel that is being torn down as connected.
  void cancel();

 private:
  void pass();
  void end();

  QString m_logFile;
  EngineMonitorHooks m_hooks;
  QTimer m_timer;
  bool m_connected = false;
  bool m_ended = false;
};

}  // namespace quillvane::app
