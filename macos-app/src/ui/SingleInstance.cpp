#include "ui/SingleInstance.hpp"

#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "model/engine/PrivateFiles.hpp"

namespace quillvane::app {
namespace {

using Clock = std::chrono::steady_clock;

// A running instance may have taken the lock a moment ago and not listen yet.
constexpr std::chrono::milliseconds kRetryPause{100};

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<qint64>(left.count(), 0));
}

}  // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)) {}

// The socket goes before the lock (members end in reverse order), so a
// launch that takes the lock never finds this instance's socket answering.
SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
  // The runtime directory is the user's alone, so nobody else can hold the
  // lock or answer on the socket in this user's place.
  const PrivateDirectory directory = openPrivateDirectory(m_directory);
  if (directory.fd < 0) {
    m_unguarded = directory.error;
    return Claim::first;
  }
  ::close(directory.fd);
  m_lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/app.lock"));
  // Never by age: a lock counts as long as the process that wrote it runs.
  m_lock->setStaleLockTime(0);
  if (m_lock->tryLock(0)) {
    listen();
    return Claim::first;
  }
  if (m_lock->error() != QLockFile::LockFailedError) {
    m_unguarded = QStringLiteral("the lock file %1 cannot be made").arg(m_lock->fileName());
    return Claim::first;
  }
  return askRunningInstance();
}

bool SingleInstance::listen() {
  const QString path = m_directory + QStringLiteral("/app.socket");
  // A socket left by an instance that was killed: the lock says none runs.
  QLocalServer::removeServer(path);
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server.listen(path)) {
    m_unguarded = QStringLiteral("later launches cannot reach it at %1: %2").arg(path, m_server.errorString());
    return false;
  }
  connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
  return true;
}

// Each connection is one launch asking for the window; closing it is the
// answer.
void SingleInstance::answer() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    emit showRequested();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
  }
}

SingleInstance::Claim SingleInstance::askRunningInstance() {
  const auto deadline = Clock::now() + kAnswerWait;
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(m_directory + QStringLiteral("/app.socket"));
    if (socket.waitForConnected(millisecondsUntil(deadline))) break;
    if (Clock::now() >= deadline) return Claim::unreachable;
    QThread::msleep(static_cast<unsigned long>(kRetryPause.count()));
  }
  if (socket.state() == QLocalSocket::UnconnectedState) return Claim::handedOver;
  return socket.waitForDisconnected(millisecondsUntil(deadline)) ? Claim::handedOver : Claim::unreachable;
}

}  // namespace quillvane::app
