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

}  // namespace quillvane::app::test
