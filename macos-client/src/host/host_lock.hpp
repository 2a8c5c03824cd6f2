// One engine at a time changes the host's routes and DNS. A second engine
// would fail half-way (the server route exists already) and its undo, or
// the app's clean-up after it, would strip the routes of the one that runs.
// So before its first host change an engine takes a lock that every engine
// on the host shares: an exclusive flock on a file in the root-owned recovery
// directory, held for the life of the process (the kernel lets go of it at
// any exit, a kill included). The file is root's alone (0600), so no other
// user can hold the lock and keep the engine from starting. The holder
// removes the file when it lets go; an engine that was killed leaves it
// behind, empty and held by nobody. While it holds the lock the engine names
// itself in a second file beside it, for the app (host_holder.hpp).
#pragma once

#include <quillvane/core/result.hpp>

#include <string>

#include "device/posix_fd.hpp"

namespace quillvane::engine {

// The lock file's name in the recovery directory.
inline constexpr const char* kHostLockName = "engine.lock";

// The whole error when another engine holds the lock. The app looks for it
// in the engine's output: a start that ended so changed nothing, and nothing
// of the running engine may be cleaned up after it.
inline constexpr const char* kHostHeldMessage = "另一个 quillvane-macos 正在接管本机的路由和 DNS";

class HostLock {
 public:
  HostLock(device::UniqueFd dir, device::UniqueFd file) : dir_(std::move(dir)), file_(std::move(file)) {}
  HostLock(HostLock&&) noexcept = default;
  HostLock& operator=(HostLock&&) = delete;
  // Removes the file naming the holder and the lock file while still holding
  // the lock, then lets go.
  ~HostLock();

 private:
  device::UniqueFd dir_;
  device::UniqueFd file_;  // the lock lives as long as this descriptor
};

// Takes the lock in `dir` without waiting and names this process as its
// holder: kHostHeldMessage when another engine holds it, else an error with
// the context "获取主机锁失败" when the directory or a file cannot be used
// (the lock is let go again then).
Result<HostLock> take_host_lock(const std::string& dir);

}  // namespace quillvane::engine
