// The crash-recovery files. The app runs the cleanup script with root rights,
// so it and its directory must be writable by root alone: the directory is
// created 0755 without following a link and refused when it is not a
// root-owned directory closed to group and others; each file is created anew
// inside it (O_EXCL | O_NOFOLLOW), owned by root, mode 0644.
#include "host/smart.hpp"

#include "host/recovery_dir.hpp"
#include "log/logging.hpp"

#include <quillvane/build_config.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillvane::engine::smart {
namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces whatever is at `name` with a new root-owned 0644 file holding
// `content`; a link there is removed, never followed.
Status write_new_file(int dir_fd, const std::string& name, std::string_view content) {
  // Whatever cannot be removed (a directory, say) makes the exclusive creation fail below.
  (void)::unlinkat(dir_fd, name.c_str(), 0);
  device::UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return os_error(errno);
  Status written = (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0644) != 0) ? os_error(errno)
                   : write_all(fd.get(), content);
  if (written && ::close(fd.release()) != 0) written = os_error(errno);
  // Whole or not at all: a cut script run as root later would do something
  // other than it says.
  if (!written) (void)::unlinkat(dir_fd, name.c_str(), 0);
  return written;
}

Status write_recovery_file(const std::string& dir, const std::string& name, std::string_view content) {
  auto dir_fd = open_recovery_dir(dir);
  if (!dir_fd) return std::move(dir_fd).error();
  return write_new_file(dir_fd->get(), name, content);
}

// The cleanup script, `body` and then its self-removal line; its one failure
// is a warning.
void write_script(const std::string& body, const RecoveryFiles& files) {
  const std::string script = body + self_removal_script_text(files, build::kRmPath);
  if (auto s = write_recovery_file(files.dir, build::kRecoveryScriptName, script); !s) {
    log::warn(log::target::kSmart, "写 {} 失败（可忽略）: {}", files.cleanup_script(), s.error().message());
  }
}

// A path or value as one shell word: as it is when it needs no quoting (the
// usual case, such as /sbin/route), else in single quotation marks.
std::string shell_word(std::string_view path) {
  const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                           "0123456789/._-+") == std::string_view::npos;
  if (plain) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string RecoveryFiles::gateway_file() const { return dir + "/" + build::kRecoveryGatewayName; }
std::string RecoveryFiles::cleanup_script() const { return dir + "/" + build::kRecoveryScriptName; }

RecoveryFiles default_recovery_files() { return RecoveryFiles{build::kRecoveryDir}; }

std::string cleanup_script_text(const std::vector<std::string>& cidrs, std::string_view route_path) {
  const std::string prefix = shell_word(route_path) + " delete -net ";
  std::string text;
  text.reserve(cidrs.size() * (prefix.size() + 32) + 8);
  for (std::size_t i = 0; i < cidrs.size(); ++i) {
    text += prefix;
    text += cidrs[i];
    text += " 2>/dev/null &\n";
    if ((i + 1) % kRouteBatch == 0) text += "wait\n";
  }
  text += "wait\n";
  return text;
}

std::string dns_restore_script_text(const DnsGuard& dns, const ToolPaths& paths) {
  const auto path = [&](Tool tool) { return shell_word(paths[static_cast<std::size_t>(tool)]); };
  std::string text = path(Tool::Networksetup) + " -setdnsservers " + shell_word(dns.service);
  if (dns.previous.empty()) text += " Empty";
  for (const auto& server : dns.previous) text += " " + shell_word(server);
  text += "\n" + path(Tool::Dscacheutil) + " -flushcache\n";
  text += path(Tool::Killall) + " -HUP mDNSResponder\n";
  return text;
}

std::string self_removal_script_text(const RecoveryFiles& files, std::string_view rm_path) {
  return shell_word(rm_path) + " -f " + shell_word(files.cleanup_script()) + " " + shell_word(files.gateway_file()) +
         "\n";
}

void write_cleanup_script(const std::vector<std::string>& cidrs, const DnsGuard& dns, const RecoveryFiles& files) {
  write_script(cleanup_script_text(cidrs, build::kRoutePath) + dns_restore_script_text(dns, build_tool_paths()), files);
}

void write_crash_recovery(const std::string& gateway, const std::vector<std::string>& cidrs,
                          const RecoveryFiles& files) {
  if (auto s = write_recovery_file(files.dir, build::kRecoveryGatewayName, gateway); !s) {
    log::warn(log::target::kSmart, "写 {} 失败（可忽略）: {}", files.gateway_file(), s.error().message());
  }
  write_script(cleanup_script_text(cidrs, build::kRoutePath), files);
}

void write_crash_recovery(const std::string& gateway) {
  write_crash_recovery(gateway, load_cn_cidrs(), default_recovery_files());
}

void remove_recovery_files(const RecoveryFiles& files) {
  (void)::unlink(files.cleanup_script().c_str());
  (void)::unlink(files.gateway_file().c_str());
}

}  // namespace quillvane::engine::smart
