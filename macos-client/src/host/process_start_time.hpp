// This process's start time as the system keeps it for every process, in
// the system's own units: on Linux the clock ticks since boot of the 22nd
// field of /proc/<pid>/stat, on macOS the microseconds since the epoch of
// the kernel's process table. With the process id it names this process and
// no later one that gets the same id, and anyone may read it for any process.
// process_start_time_linux.cpp, process_start_time_macos.cpp.
#pragma once

#include <quillvane/core/result.hpp>

#include <cstdint>

namespace quillvane::engine {

Result<std::uint64_t> own_start_time();

}  // namespace quillvane::engine
