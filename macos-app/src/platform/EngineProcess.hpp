// Starts the engine program as a child of the app and reaps it when it ends.
//
// The child is reaped by a waiting thread of its own, so an engine that has
// ended stops existing at once and the liveness test (signal 0) sees it gone;
// an unreaped child would linger as a zombie that still answers signal 0.
// The app does not stop the engine when it quits: the child simply outlives it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quillvane::app {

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
LaunchOutcome launchEngine(const EngineLaunch& launch);

}  // namespace quillvane::app
