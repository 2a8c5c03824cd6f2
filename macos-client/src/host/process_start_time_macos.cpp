// The kernel's process table entry of this process (sysctl KERN_PROC).
#include "host/process_start_time.hpp"

#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillvane::engine {

Result<std::uint64_t> own_start_time() {
  // The query names this process's entry in the kernel process table; sysctl sets `size` to the
  // bytes it wrote.
  int query[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(::getpid())};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(query, 4, &info, &size, nullptr, 0) != 0) return Error(std::error_code(errno, std::system_category()));
  // A size of zero means no entry matched the pid.
  if (size == 0) return Error("进程表中没有本进程");
  const timeval start = info.kp_proc.p_starttime;
  // For example, 5 seconds and 250000 microseconds give 5250000.
  return static_cast<std::uint64_t>(start.tv_sec) * 1000000u + static_cast<std::uint64_t>(start.tv_usec);
}

}  // namespace quillvane::engine
