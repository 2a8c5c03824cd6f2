#include "platform/ProcessIdentity.hpp"

#include <sys/sysctl.h>
#include <sys/types.h>

namespace quillvane::app::platform {

// The kernel's process table entry: its start time and command name.
std::optional<ProcessIdentity> identifyProcess(qint32 pid) {
  if (pid <= 0) return std::nullopt;
  int query[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(query, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  if (info.kp_proc.p_stat == SZOMB) return std::nullopt;  // a zombie has ended
  const timeval start = info.kp_proc.p_starttime;
  return ProcessIdentity{.startTime = static_cast<quint64>(start.tv_sec) * 1000000u + static_cast<quint64>(start.tv_usec),
                         .name = QString::fromUtf8(info.kp_proc.p_comm)};
}

}  // namespace quillvane::app::platform
