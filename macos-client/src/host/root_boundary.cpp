#include "host/root_boundary.hpp"

#include <quillvane/build_config.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace quillvane::engine {
namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

// "/", "/a", "/a/b" of "/a/b".
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts{"/"};
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') parts.push_back(path.substr(0, i));
  }
  if (path.size() > 1) parts.push_back(path);
  return parts;
}

// Checks each part of the absolute `path` that exists; `deepest` becomes the
// last one that does.
Status check_parts(const std::string& path, std::string& deepest) {
  for (const std::string& part : parts_of(path)) {
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return os_error(errno).context(fmt::format("读取 {} 失败", part));
    }
    deepest = part;
    if (st.st_uid != 0) return Error(fmt::format("{} 不属于 root（属于 uid {}）", part, st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error(fmt::format("{} 可被组或其他用户写入", part));
  }
  return {};
}

}  // namespace

Status check_root_only_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return Error(fmt::format("{} 不是绝对路径", path));
  std::string deepest = "/";
  if (auto s = check_parts(path, deepest); !s) return s;
  // A link on the way is only as safe as where it points.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(deepest.c_str(), nullptr), &std::free);
  if (!real) return os_error(errno).context(fmt::format("解析 {} 失败", deepest));
  if (deepest == real.get()) return {};
  std::string ignored;
  return check_parts(real.get(), ignored);
}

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
