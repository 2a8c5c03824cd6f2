// Which events reach the log: a default level plus per-target levels,
// read from a directive list such as "info,quillvane_macos::dns_proxy=debug".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_level.hpp"

namespace quillvane::engine::log {

inline constexpr const char* kFilterEnvVar = "QUILLVANE_LOG";

class Filter {
 public:
  // Level info for every target: the filter when nothing says otherwise.
  Filter();

  // `value` is the variable's text, nullopt when unset. Directives are
  // comma-separated, each a level (error, warn, info, debug, trace, off) or
  // target=level; empty items are skipped. Unset, or any directive that does
  // not parse: info for all. Set but naming no level: nothing passes.
  static Filter parse(std::optional<std::string_view> value);

  // A target directive covers its own module path and every path below it
  // ("a::b" covers "a::b" and "a::b::c", not "a::bc"); the longest wins.
  bool allows(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::string target;
    int max_level;  // 0 is off
  };
  int default_max_level_;
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace quillvane::engine::log
