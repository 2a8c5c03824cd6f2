// The file that names the engine holding the host lock, beside the lock in
// the root-owned recovery directory: "<pid> <start time>\n" in decimal, owned
// by root, mode 0644 so that anyone may read it. The app may clean up after
// an engine that has gone (its routes, its cleanup script); it reads this
// file to learn whether another engine holds the host now, and leaves that
// engine's routes and files alone. The start time (process_start_time.hpp)
// tells the holder apart from a later process given its id once it has gone.
// The holder writes the file right after taking the lock and removes it
// before letting go; an engine that was killed leaves it behind, naming a
// process that has ended.
#pragma once

#include <quillvane/core/result.hpp>

namespace quillvane::engine {

inline constexpr const char* kHostHolderName = "engine.pid";

// Names this process in `dir_fd`, in place of whatever is at the name (a link
// there is replaced, never followed): written whole under another name, then
// renamed, so a reader never sees half of it.
Status write_host_holder(int dir_fd);

// Removes the file from `dir_fd`; call it only while holding the lock.
void remove_host_holder(int dir_fd);

}  // namespace quillvane::engine
