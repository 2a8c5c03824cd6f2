/*
 * Moves the process into new network and mount namespaces with unshare and marks every mount
 * private. The bind and tmpfs helpers mount only after that step has succeeded, and they return
 * the reason it failed otherwise.
 */
#include "quillvane/testing/private_host.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillvane::testing {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> enter_private_host() {
  // The function-local static makes the lambda run only on the first call. Its outcome, success or
  // failure, is returned to every later call and is never retried.
  static const std::optional<std::string> result = []() -> std::optional<std::string> {
    // Unsharing these namespaces needs root, so a non-root process is turned away before any
    // system call.
    if (::geteuid() != 0) return std::string("not running as root");
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return errno_text("unshare");
    // Without this, mounts made here would propagate back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("mount --make-rprivate /");
    return std::nullopt;
  }();
  return result;
}

std::optional<std::string> bind_over(const std::string& file, const std::string& target) {
  if (auto why = enter_private_host()) return why;
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno_text("bind mount");
  return std::nullopt;
}

std::optional<std::string> tmpfs_at(const std::string& dir) {
  if (auto why = enter_private_host()) return why;
  // The tmpfs is nosuid, nodev and mode 0755, with no size limit.
  if (::mount("qv-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return errno_text("tmpfs");
  return std::nullopt;
}

}  // namespace quillvane::testing
