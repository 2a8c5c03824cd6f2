#include "host/root_only_path.hpp"

#include "host/access_list.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>
#include <vector>

namespace quillvane::engine {
namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

// The names of `path` in order; repeated and trailing slashes name nothing.
std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// "/" followed by `names` joined with "/".
template <typename Names>
std::string joined(const Names& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

Status check_part(const std::string& part, const struct stat& st) {
  if (st.st_uid != 0) return Error(fmt::format("{} 不属于 root（属于 uid {}）", part, st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error(fmt::format("{} 可被组或其他用户写入", part));
  // An access list can let others write where the mode bits do not show it.
  Result<bool> acl = access_list_lets_others_write(part);
  if (!acl) return std::move(acl).error().context(fmt::format("读取 {} 的访问控制列表失败", part));
  if (*acl) return Error(fmt::format("{} 的访问控制列表允许其他用户写入", part));
  return {};
}

Result<std::string> read_link(const std::string& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return os_error(errno).context(fmt::format("读取链接 {} 失败", link));
  if (n == 0 || static_cast<std::size_t>(n) == target.size()) {
    return Error(fmt::format("链接 {} 的目标无法使用", link));
  }
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

// Once the walk passed, nobody but root can change any directory it went
// through, so neither a link on the way nor the file it ends at can be
// swapped: the path as written keeps leading where the walk went.
Result<std::string> resolve_root_only_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return Error(fmt::format("{} 不是绝对路径", path));
  struct stat st {};
  if (::lstat("/", &st) != 0) return os_error(errno).context("读取 / 失败");
  if (auto s = check_part("/", st); !s) return std::move(s).error();
  std::vector<std::string> walked;                   // names below "/", links resolved
  std::deque<std::string> pending = names_of(path);  // names still to walk
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // The walked path holds no link, so its parent is its last name off.
      if (!walked.empty()) walked.pop_back();
      continue;
    }
    const std::string part = joined(walked) + (walked.empty() ? "" : "/") + name;
    if (::lstat(part.c_str(), &st) != 0) {
      if (errno != ENOENT) return os_error(errno).context(fmt::format("读取 {} 失败", part));
      return pending.empty() ? part : part + joined(pending);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinksInPath) {
        return Error(fmt::format("{} 经过的符号链接超过 {} 个", path, kMaxLinksInPath));
      }
      auto target = read_link(part);
      if (!target) return std::move(target).error();
      // A relative target goes on from the link's directory, where the walk is.
      if (target->front() == '/') walked.clear();
      const std::deque<std::string> names = names_of(*target);
      pending.insert(pending.begin(), names.begin(), names.end());
      continue;
    }
    if (!pending.empty() && !S_ISDIR(st.st_mode)) return os_error(ENOTDIR).context(fmt::format("读取 {} 失败", part));
    if (auto s = check_part(part, st); !s) return std::move(s).error();
    walked.push_back(std::move(name));
  }
  return joined(walked);
}

Status check_root_only_path(const std::string& path) {
  if (auto resolved = resolve_root_only_path(path); !resolved) return std::move(resolved).error();
  return {};
}

}  // namespace quillvane::engine
