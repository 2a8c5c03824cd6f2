// Starts the engine program as a child of the app and reaps it when it ends.
//
// An ended child must be reaped at once, so that the liveness test (signal 0)
// sees it gone: an unreaped child lingers as a zombie that still answers
// signal 0. The app does not stop the engine when it quits: the child simply
// outlives it, and its reaper stops watching.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillvane::app::platform {

struct EngineLaunch {
  QString program;         // absolute path of the engine program
  QStringList arguments;   // without the program name
  QByteArray secretName;   // environment variable that carries the key
  QByteArray secretValue;  // its value; never placed on the command line
  int outputFd = -1;       // the child's standard output and error; -1 keeps the app's own
};

struct LaunchOutcome {
  std::optional<qint32> pid;  // set when the child started
  QString error;              // why it did not start
};

// Starts the child with the app's environment plus `secretName` set to
// `secretValue` (an inherited value of that name is replaced), default signal
// handling and an empty signal mask. The copies of the secret made here are
// wiped before returning.
// The child is not reaped here: see ChildReaper.
LaunchOutcome launchEngine(const EngineLaunch& launch);

// Reaps started children as soon as they end, each watched by a thread of
// its own that looks every kPollPeriod. The threads are joined at
// destruction, which waits at most one period, not for a child that runs.
class ChildReaper {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{50};

  ChildReaper() = default;
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Watches `pid` until it has ended and is reaped; returns at once. An id
  // that is not a child of this process is let go at once. Any thread.
  void watch(qint32 pid);

 private:
  // Looks every kPollPeriod until `pid` is reaped or the reaper ends.
  void reap(qint32 pid, std::atomic<bool>& done);

  struct Watch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // its child is reaped or given up
  };

  std::atomic<bool> m_stopping = false;
  std::mutex m_mutex;  // guards m_watches
  std::vector<Watch> m_watches;
};

}  // namespace quillvane::app::platform
