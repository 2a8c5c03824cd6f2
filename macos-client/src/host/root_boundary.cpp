#include "host/root_boundary.hpp"

#include <quillvane/build_config.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace quillvane::engine {
namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

}  // namespace

Result<uid_t> read_engine_user(const std::string& user_file) {
  if (auto s = check_root_only_path(user_file); !s) return std::move(s).error();
  const int fd = ::open(user_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno).context(fmt::format("读取 {} 失败", user_file));
  char buf[32];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return os_error(read_errno).context(fmt::format("读取 {} 失败", user_file));
  std::string text(buf, static_cast<std::size_t>(n));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long uid = digits ? std::strtoul(text.c_str(), nullptr, 10) : ULONG_MAX;
  if (!digits || uid > static_cast<unsigned long>(static_cast<uid_t>(-1) - 1)) {
    return Error(fmt::format("{} 里不是一个 uid", user_file));
  }
  return static_cast<uid_t>(uid);
}

Status check_root_use(RootUse use, const std::string& user_file, const std::vector<std::string>& programs) {
  if (use.real_uid == 0 || use.effective_uid != 0) return {};
  auto user = read_engine_user(user_file);
  if (!user || *user != use.real_uid) {
    Error refusal = user ? Error(fmt::format("权限设置记录的用户是 uid {}", *user)) : std::move(user).error();
    return std::move(refusal).context(
        fmt::format("只有 root 和完成权限设置的用户可以运行本程序（当前用户 uid {}）", use.real_uid));
  }
  // The programs and the user file stay in use by their paths as written
  // (the way the set-up's sudoers file names the tools, too): a passing walk
  // means every link on the way lies in a directory only root can change, so
  // each path keeps leading where the walk went.
  for (const auto& program : programs) {
    if (auto s = check_root_only_path(program); !s) {
      return std::move(s).error().context(fmt::format("拒绝以 root 身份运行 {}：它可能被 root 以外的用户改过", program));
    }
  }
  return {};
}

Status check_root_use() {
  const ToolPaths tools = build_tool_paths();
  std::vector<std::string> programs(tools.begin(), tools.end());
  programs.emplace_back(build::kRmPath);
  return check_root_use(RootUse{::getuid(), ::geteuid()}, build::kEngineUserFile, programs);
}

}  // namespace quillvane::engine
