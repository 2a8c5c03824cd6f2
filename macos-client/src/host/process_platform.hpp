// The platform-specific part of starting and awaiting child processes
// (process_linux.cpp, process_macos.cpp); host_tools.cpp holds the rest.
#pragma once

#include <quillvane/core/result.hpp>

#include <spawn.h>
#include <sys/types.h>

#include <functional>

namespace asio {
class io_context;
}

namespace quillvane::engine::process {

// Completes a spawn set-up so that the child inherits no descriptor above 2
// (whatever other modules forgot to mark close-on-exec). Call it after every
// other file action. Returns 0 or an errno value.
int close_other_descriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr, short* flags);

// Waits for `pid` to end without blocking a thread, reaps it, then calls
// `done` with its wait status (or the error) from a handler run by `io`.
void async_wait_exit(asio::io_context& io, pid_t pid, std::function<void(Result<int>)> done);

// Reaps `pid`, blocking until it ends; gives its wait status. Defined once
// for every platform, in host_tools.cpp.
Result<int> wait_exit(pid_t pid);

}  // namespace quillvane::engine::process
