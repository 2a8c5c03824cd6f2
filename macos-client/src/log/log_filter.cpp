/*
 * Turns a comma-separated directive string into a default maximum level plus per-target maximum
 * levels, and answers whether an event passes. parse trims each item, takes a bare level as the
 * new default and "target=level" as a directive, and falls back to the info-for-all filter on any
 * bad item. Directives are then ordered longest target first, so allows can stop at the first
 * target that covers the event's. Levels compare as integers: 0 is off and larger is more verbose.
 */
#include "log/log_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillvane::engine::log {

namespace {
constexpr int kOff = 0;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Matches case-insensitively, and a name's index is its level number: "off" is 0 and "error" to
// "trace" are 1 to 5, the values of Level. For example, "DeBuG" gives 4.
std::optional<int> parse_level(std::string_view word) {
  static constexpr std::array<std::string_view, 6> kNames{"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto& name = kNames[i];
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// "a::b" against "a::b::c" leaves "::c", which is covered; against "a::bc" it leaves "c", which is
// not.
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}
}  // namespace

Filter::Filter() : default_max_level_(static_cast<int>(Level::Info)) {}

Filter Filter::parse(std::optional<std::string_view> value) {
  if (!value) return Filter();
  Filter filter;
  // A set variable starts at off, so "a=debug" alone lets only a's events through.
  filter.default_max_level_ = kOff;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        // One bad item discards everything parsed so far.
        if (!level) return Filter();
        // A later bare level replaces an earlier one: "warn,debug" ends with 4.
        filter.default_max_level_ = *level;
      } else {
        const std::string_view target = trim(item.substr(0, eq));
        // A second '=' stays in the level word, which then fails to parse.
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (target.empty() || !level) return Filter();
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Longest first, so the most specific directive is found first; reversed
  // beforehand so a later directive for the same target wins.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  // stable_sort keeps the reversed order among equal lengths: "a=info,a=debug" puts debug first.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
  int max_level = default_max_level_;
  for (const auto& d : directives_) {
    if (covers(d.target, target)) {
      max_level = d.max_level;
      break;
    }
  }
  // Debug (4) against the default info (3) is refused.
  return static_cast<int>(level) <= max_level;
}

}  // namespace quillvane::engine::log
