// One app per user. The app keeps one engine log and one record of the
// engine it launched, in the user's state directory; a second instance
// would delete the log the first reads and replace its record, and the
// first would then give up an engine that still holds the host. So a second
// launch runs no second instance: it asks the running one to show its window
// and ends.
//
// The running instance holds a lock file in the runtime directory and
// listens on a local socket beside it. A launch that finds the lock held
// connects to the socket; the instance brings its window to the front and
// closes the connection, which tells the launch it was heard. An instance
// that crashed or was killed leaves a lock whose process is gone, which the
// next launch takes over, and a socket it replaces. Another user's instance
// has a runtime directory of its own.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace quillvane::app {

class SingleInstance final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SingleInstance)

 public:
  // What a launch found.
  enum class Claim {
    first,        // no other instance: this one runs, and listens for later launches
    handedOver,   // the running instance was asked to show its window
    unreachable,  // an instance runs but did not answer
  };

  // How long a launch waits for the running instance to answer.
  static constexpr std::chrono::milliseconds kAnswerWait{5000};

  // `directory`: the app's per-user runtime directory.
  explicit SingleInstance(QString directory, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock, or asks the instance holding it to show its window.
  // Blocks up to kAnswerWait when another instance runs.
  Claim claim();

  // Why this instance runs without the guard (its directory could not be
  // used), or the empty text.
  const QString& unguardedReason() const { return m_unguarded; }

 signals:
  // A later launch asked for the main window.
  void showRequested();

 private:
  bool listen();
  void answer();
  Claim askRunningInstance();

  QString m_directory;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer m_server;
  QString m_unguarded;
};

}  // namespace quillvane::app
