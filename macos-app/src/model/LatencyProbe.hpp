// The node latency probe: how long a plain TCP connection to a node's host
// and port takes to open, with a 3 s limit. It sends nothing and involves
// neither TLS nor the engine.
//
// Probes run on one thread of their own with its own event loop, so any
// number may be under way without blocking the GUI thread or each other.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace quillvane::app {

// Longest wait for the connection, name resolution included.
inline constexpr std::chrono::milliseconds kPingTimeout{3000};

// A probe's result: whole milliseconds, or -1 for failed or timed out.
using PingDelivery = std::function<void(qint64)>;

// Starts one probe on the calling thread, which must run an event loop, and
// returns. `deliver` is called exactly once on this thread: with the
// connection time when it opens, with -1 at once when it fails, or with -1
// when 3 s have passed. The party that delivers also cancels the connection,
// so it is cancelled exactly once. `context` owns the probe's objects.
void tcpPing(const QString& host, quint16 port, QObject* context, PingDelivery deliver);

// The probe thread. Destroying it ends every probe still running without a
// delivery.
class LatencyProbe {
 public:
  LatencyProbe();
  ~LatencyProbe();
  LatencyProbe(const LatencyProbe&) = delete;
  LatencyProbe& operator=(const LatencyProbe&) = delete;

  // Callable from any thread; `deliver` runs on the probe thread.
  void probe(const QString& host, quint16 port, PingDelivery deliver);

 private:
  std::unique_ptr<QThread> m_thread;
  QObject* m_worker;  // lives on m_thread; deleted when the thread finishes
};

}  // namespace quillvane::app
