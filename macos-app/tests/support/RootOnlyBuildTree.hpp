// Tests that run the real privilege set-up on the build's engine and tools
// need a build tree that only root could have changed: the set-up refuses
// anything below a shared /tmp or a user's home. Elsewhere they skip.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <quillvane/build_config.hpp>

#include "platform/RootOnlyPath.hpp"

namespace quillvane::app::test {

// Why the set-up would refuse this build's programs, or the empty text.
inline QString buildTreeProblem() {
  for (const QString& path : {QCoreApplication::applicationDirPath(), QString::fromUtf8(build::kRoutePath)}) {
    if (QString problem = platform::rootOnlyPathProblem(path); !problem.isEmpty()) return problem;
  }
  return QString();
}

}  // namespace quillvane::app::test
