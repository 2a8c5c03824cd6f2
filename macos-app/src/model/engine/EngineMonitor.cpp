/*
 * Drives one pass per period on a timer. Until the tunnel is up, a pass judges the whole log, and
 * then it tests the engine process. Any end stops the timer and schedules deletion before the hook
 * runs.
 */
#include "model/engine/EngineMonitor.hpp"

#include <utility>

#include "model/engine/EngineLog.hpp"

namespace quillvane::app {

EngineMonitor::EngineMonitor(QString logFile, EngineMonitorHooks hooks, QObject* parent, bool lookNow)
    : QObject(parent), m_logFile(std::move(logFile)), m_hooks(std::move(hooks)) {
  m_timer.setInterval(kPeriod);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &EngineMonitor::pass);
  m_timer.start();
  if (lookNow) QTimer::singleShot(0, this, &EngineMonitor::pass);
}

void EngineMonitor::cancel() { end(); }

void EngineMonitor::pass() {
  // A timeout or the lookNow shot that is already queued can still arrive after end and before
  // deletion.
  if (m_ended) return;
  if (!m_connected) {
    switch (examineEngineLog(readEngineLog(m_logFile))) {
      case EngineLogVerdict::tunnelUp:
        m_connected = true;
        m_hooks.tunnelUp();
        break;
      case EngineLogVerdict::startFailed:
        // The hook stops the engine if it still runs.
        end();
        m_hooks.startFailed();
        return;
      case EngineLogVerdict::hostHeld:
        end();
        m_hooks.hostHeld();
        return;
      case EngineLogVerdict::nothing:
        break;
    }
  }
  const std::optional<platform::KnownProcess> engine = m_hooks.engine();
  if (engine && !m_hooks.isRunning(*engine)) {
    end();
    m_hooks.engineGone(m_connected);
  }
}

void EngineMonitor::end() {
  if (m_ended) return;
  m_ended = true;
  m_timer.stop();
  // Deferred deletion keeps m_hooks alive while the hook called right after end() still runs.
  deleteLater();
}

}  // namespace quillvane::app
