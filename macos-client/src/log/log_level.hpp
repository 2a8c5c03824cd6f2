// Levels of the engine's log events, most severe first.
#pragma once

#include <optional>
#include <string_view>

namespace quillvane::engine::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The level word of a log line, five wide and right-aligned (" INFO").
std::string_view padded_name(Level level) noexcept;

}  // namespace quillvane::engine::log
