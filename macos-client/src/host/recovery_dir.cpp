/*
 * Creates the directory when missing, opens it without following a link, and returns the
 * descriptor only after fstat on that same descriptor shows a root-owned directory with no group
 * or other write bit, so the check and any later use concern one inode.
 */
#include "host/recovery_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace quillvane::engine {

Result<device::UniqueFd> open_recovery_dir(const std::string& dir) {
  // EEXIST counts as success, so an existing directory falls through to the same checks.
  const bool created = ::mkdir(dir.c_str(), 0755) == 0;
  if (!created && errno != EEXIST) return Error(device::last_error());
  device::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error(device::last_error());
  // Only a directory made by this call is given to root and chmodded to 0755, since mkdir's mode
  // is narrowed by the umask.
  if (created && (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0755) != 0)) return Error(device::last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(device::last_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(fmt::format("{} 不是只有 root 可写的目录", dir));
  }
  return fd;
}

}  // namespace quillvane::engine
