// Whether any process has this id: what a test asks of a process it started
// or killed itself, where a later process taking the id cannot happen. The
// app never asks this (it knows an engine by its id, start time and name).
#pragma once

#include <QtGlobal>

#include <cerrno>
#include <csignal>

namespace quillvane::app::test {

// Signal 0 succeeds, or is refused with EPERM (a process we may not signal
// still exists).
inline bool processExists(qint32 pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Sends SIGTERM to `pid` at the end of the scope when it still runs: a test
// that fails half-way leaves no engine holding its private host.
class EndsProcess {
 public:
  explicit EndsProcess(qint32 pid) : m_pid(pid) {}
  ~EndsProcess() {
    if (processExists(m_pid)) ::kill(m_pid, SIGTERM);
  }
  EndsProcess(const EndsProcess&) = delete;
  EndsProcess& operator=(const EndsProcess&) = delete;

 private:
  qint32 m_pid;
};

}  // namespace quillvane::app::test
