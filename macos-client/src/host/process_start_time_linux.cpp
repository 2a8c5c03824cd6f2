// /proc/self/stat: "pid (name) state ppid ...". The name may hold blanks and
// parentheses, so the fields are counted from its last ")".
#include "host/process_start_time.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace quillvane::engine {

namespace {

constexpr int kStateField = 3;  // the first after the name
constexpr int kStartTimeField = 22;

}  // namespace

Result<std::uint64_t> own_start_time() {
  const Error unreadable("/proc/self/stat 无法解读");
  std::ifstream in("/proc/self/stat", std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string stat = read.str();
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return unreadable;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = kStateField; number <= kStartTimeField; ++number) {
    if (!(fields >> field)) return unreadable;
  }
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), start);
  if (ec != std::errc() || end != field.data() + field.size()) return unreadable;
  return start;
}

}  // namespace quillvane::engine
