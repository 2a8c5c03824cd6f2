#include "ui/SingleInstance.hpp"

#include <unistd.h>

#include <optional>
#include <thread>
#include <utility>

#include "model/engine/PrivateFiles.hpp"

namespace quillvane::app {
namespace {

using Clock = std::chrono::steady_clock;

// A running instance may have taken the lock a moment ago and not listen
// yet; a quitting one ends at any moment.
constexpr std::chrono::milliseconds kRetryPause{100};

constexpr QLatin1String kLockName("app.lock");
constexpr QLatin1String kSocketName("app.socket");

}  // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const std::function<void()>& waiting) {
  // The directory is the user's alone, so nobody else can hold the lock or
  // answer on the socket in this user's place.
  const PrivateDirectory directory = openPrivateDirectory(m_directory);
  if (directory.fd < 0) {
    m_unguarded = directory.error;
    return Claim::first;
  }
  const Claim claim = takeOrAsk(directory.fd, waiting);
  ::close(directory.fd);
  return claim;
}

SingleInstance::Claim SingleInstance::takeOrAsk(int dirFd, const std::function<void()>& waiting) {
  const auto answerDeadline = Clock::now() + kAnswerWait;
  std::optional<Clock::time_point> quitDeadline;
  for (;;) {
    switch (m_lock.tryTake(dirFd, kLockName)) {
      case platform::InstanceLock::Outcome::taken:
        listen();
        return Claim::first;
      case platform::InstanceLock::Outcome::unusable:
        m_unguarded = QStringLiteral("the lock file %1/%2 cannot be used: %3").arg(m_directory, kLockName, m_lock.error());
        return Claim::first;
      case platform::InstanceLock::Outcome::held: break;
    }
    if (quitDeadline) {
      if (Clock::now() >= *quitDeadline) return Claim::stillQuitting;
    } else {
      switch (platform::askRunningInstance(m_directory + QLatin1Char('/') + kSocketName, answerDeadline)) {
        case platform::LaunchAnswer::shown: return Claim::handedOver;
        case platform::LaunchAnswer::quitting:
          quitDeadline = Clock::now() + kQuitWait;
          if (waiting) waiting();
          break;
        case platform::LaunchAnswer::none:
          if (Clock::now() >= answerDeadline) return Claim::unreachable;
          break;
      }
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void SingleInstance::listen() {
  const QString path = m_directory + QLatin1Char('/') + kSocketName;
  QString error;
  // The listener's thread only posts to this object; the answer is given on
  // the GUI thread once the window is in front.
  m_listener = platform::LaunchListener::listen(
      path, [this] { QMetaObject::invokeMethod(this, &SingleInstance::answerLaunches, Qt::QueuedConnection); }, error);
  if (!m_listener) m_unguarded = QStringLiteral("later launches cannot reach it at %1: %2").arg(path, error);
}

void SingleInstance::answerLaunches() {
  emit showRequested();
  if (m_listener) m_listener->answerWaiting(platform::LaunchAnswer::shown);
}

void SingleInstance::quitting() {
  if (m_listener) m_listener->quitting();
}

}  // namespace quillvane::app
