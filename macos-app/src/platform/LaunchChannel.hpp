// How a launch reaches the running instance: a local stream socket in the
// app's private state directory. The launch connects and reads one line,
// the instance's answer: "shown" once its window has been brought to the
// front, "quitting" while it ends. A connection closed without an answer is
// no answer: an ending instance closes what it has not answered.
//
// The instance accepts launches on a thread of its own, so that it still
// tells them it is ending while its event loop is over and it waits for a
// stop in flight.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillvane::app::platform {

enum class LaunchAnswer { none, shown, quitting };

// Connects to the instance listening at `path` and waits until `deadline`
// for its answer; none when nothing listens there, or nothing answered.
LaunchAnswer askRunningInstance(const QString& path, std::chrono::steady_clock::time_point deadline);

class LaunchListener {
 public:
  // Runs on the listener's thread for each launch that waits for the
  // window; the instance then shows it and calls answerWaiting.
  using Arrived = std::function<void()>;

  // Listens at `path`, replacing a socket left there (the caller holds the
  // instance lock, so no instance listens there); nothing and `error` set
  // when it cannot.
  static std::unique_ptr<LaunchListener> listen(const QString& path, Arrived arrived, QString& error);

  // Stops listening and removes the socket; launches not yet answered are
  // closed unanswered.
  ~LaunchListener();
  LaunchListener(const LaunchListener&) = delete;
  LaunchListener& operator=(const LaunchListener&) = delete;

  // Answers every launch that waits. Once the instance quits, "shown" is no
  // longer said. From any thread.
  void answerWaiting(LaunchAnswer answer);

  // The instance ends: every launch that waits, and every later one, is
  // told so. From any thread.
  void quitting();

 private:
  LaunchListener(QString path, int listenFd, int wakeRead, int wakeWrite, Arrived arrived);
  void run();
  void accepted(int fd);

  QString m_path;
  int m_listenFd;
  int m_wakeRead;   // the thread's wake-up when it is to stop
  int m_wakeWrite;
  Arrived m_arrived;
  std::mutex m_mutex;
  std::vector<int> m_waiting;  // launches not answered yet
  bool m_quitting = false;
  bool m_stop = false;
  std::thread m_thread;  // last: started once everything above exists
};

}  // namespace quillvane::app::platform
