#include "model/LatencyProbe.hpp"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>

namespace quillvane::app {
namespace {

// Shared by the parties that can end one probe (the socket's outcome and the
// time-out); the first to flip `resumed` delivers, the others do nothing.
struct PingState {
  std::atomic<bool> resumed{false};
  bool claim() { return !resumed.exchange(true); }
};

}  // namespace

void tcpPing(const QString& host, quint16 port, QObject* context, PingDelivery deliver) {
  QElapsedTimer clock;
  clock.start();
  auto state = std::make_shared<PingState>();
  QPointer<QTcpSocket> socket = new QTcpSocket(context);
  socket->setProxy(QNetworkProxy::NoProxy);

  auto finish = [state, socket, deliver = std::move(deliver)](qint64 result) {
    if (!state->claim()) return;
    if (socket) {
      socket->abort();
      socket->deleteLater();
    }
    deliver(result);
  };
  QObject::connect(socket, &QTcpSocket::connected, socket,
                   [finish, clock] { finish(clock.nsecsElapsed() / 1'000'000); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(-1); });
  // Runs its full 3 s even after an earlier result; it then finds the probe
  // delivered and does nothing.
  QTimer::singleShot(kPingTimeout, Qt::PreciseTimer, context, [finish] { finish(-1); });
  socket->connectToHost(host, port);
}

LatencyProbe::LatencyProbe() : m_thread(std::make_unique<QThread>()), m_worker(new QObject) {
  m_thread->setObjectName(QStringLiteral("latency probe"));
  m_worker->moveToThread(m_thread.get());
  QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
  m_thread->start();
}

LatencyProbe::~LatencyProbe() {
  m_thread->quit();
  m_thread->wait();
}

void LatencyProbe::probe(const QString& host, quint16 port, PingDelivery deliver) {
  QMetaObject::invokeMethod(
      m_worker,
      [host, port, worker = m_worker, deliver = std::move(deliver)]() mutable {
        tcpPing(host, port, worker, std::move(deliver));
      },
      Qt::QueuedConnection);
}

}  // namespace quillvane::app
