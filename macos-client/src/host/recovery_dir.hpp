// The engine's own directory for what outlives a run or must be shared by
// every engine on the host: the crash-recovery files and the host lock. The
// app runs a script from there with root rights, so only root may write it.
#pragma once

#include <quillvane/core/result.hpp>

#include <string>

#include "device/posix_fd.hpp"

namespace quillvane::engine {

// Opens `dir` without following a link, creating it (root, 0755) when
// missing; refused unless it is a root-owned directory that neither group
// nor others may write.
Result<device::UniqueFd> open_recovery_dir(const std::string& dir);

}  // namespace quillvane::engine
