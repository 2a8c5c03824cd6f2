#include "platform/EngineSignals.hpp"

#include <cerrno>
#include <csignal>

namespace quillvane::app::platform {

int terminateEngine(const KnownProcess& engine) {
  if (engine.pid <= 0) return EINVAL;  // 0 and negatives would address process groups
  if (!stillRuns(engine)) return ESRCH;
  return ::kill(engine.pid, SIGTERM) == 0 ? 0 : errno;
}

}  // namespace quillvane::app::platform
