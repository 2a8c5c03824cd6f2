// One app per user. The app keeps one engine log and one record of the
// engine it launched; a second instance would delete the log the first
// reads and replace its record, and the first would then give up an engine
// that still holds the host. So a second launch runs no second instance: it
// asks the running one to show its window and ends.
//
// The running instance holds the instance lock (InstanceLock) in the app's
// state directory, which outlives the session, and listens beside it for
// later launches (LaunchChannel). A launch that finds the lock held asks the
// instance: told "shown", it ends; told "quitting" (the instance waits for
// a stop in flight), it waits until that instance has ended and runs in its
// place. An instance that crashed or was killed holds no lock any more.
// Another user's instance has a state directory of its own.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/InstanceLock.hpp"
#include "platform/LaunchChannel.hpp"

namespace quillvane::app {

class SingleInstance final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SingleInstance)

 public:
  // What a launch found.
  enum class Claim {
    first,          // no other instance (any more): this one runs, and listens for later launches
    handedOver,     // the running instance has shown its window
    unreachable,    // an instance runs but did not answer
    stillQuitting,  // an instance quits, and had not ended within kQuitWait
  };

  // How long a launch waits for the running instance to answer.
  static constexpr std::chrono::milliseconds kAnswerWait{5000};
  // How long a launch waits for a quitting instance to end: the quit waits
  // for a stop in flight, whose wait for the engine takes up to 8 s, and
  // for its route deletions and smart-mode cleanup after it.
  static constexpr std::chrono::milliseconds kQuitWait{60000};

  // `directory`: the app's state directory.
  explicit SingleInstance(QString directory, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock, or asks the instance holding it to show its window.
  // Blocks up to kAnswerWait while an instance runs, and up to kQuitWait
  // while one quits; `waiting` is called once when one is found quitting.
  Claim claim(const std::function<void()>& waiting = {});

  // This instance ends: later launches are told so, and wait for its end.
  void quitting();

  // Why this instance runs without the guard (its directory could not be
  // used), or the empty text.
  const QString& unguardedReason() const { return m_unguarded; }

 signals:
  // A later launch asked for the main window.
  void showRequested();

 private:
  Claim takeOrAsk(int dirFd, const std::function<void()>& waiting);
  void listen();
  void answerLaunches();

  QString m_directory;
  // Released last: the socket is gone before another instance may take over.
  platform::InstanceLock m_lock;
  std::unique_ptr<platform::LaunchListener> m_listener;
  QString m_unguarded;
};

}  // namespace quillvane::app
