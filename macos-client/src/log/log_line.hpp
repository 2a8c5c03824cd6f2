// The text of one engine log line. The app searches these lines for its
// markers, so the layout is fixed:
//   2026-12-13T09:20:00.123456Z  INFO quillvane_macos: message
// With colour, the time stamp, the target and the colon are each dimmed and
// the level word is coloured; the message and the blanks carry no escapes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "log/log_level.hpp"

namespace quillvane::engine::log {

// UTC, microseconds truncated: "2026-12-13T09:20:00.123456Z".
std::string format_timestamp(std::chrono::system_clock::time_point when);

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, bool colour);

}  // namespace quillvane::engine::log
