/*
 * Builds one log line: a UTC time stamp with microseconds, the padded level word, the target and
 * the message, optionally wrapped in escape sequences. format_line calls format_timestamp and
 * padded_name, and asks colour_of for the level's colour only when colour is on.
 */
#include "log/log_line.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quillvane::engine::log {

namespace {
// ECMA-48 select-graphic-rendition sequences.
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";  // red
    case Level::Warn: return "\x1b[33m";   // yellow
    case Level::Info: return "\x1b[32m";   // green
    case Level::Debug: return "\x1b[34m";  // blue
    case Level::Trace: return "\x1b[35m";  // purple
  }
  // For a value outside the named cases, the reset sequence leaves the word uncoloured.
  return kReset;
}
}  // namespace

std::string_view padded_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Five blanks keep the column width for an unnamed value.
  return "     ";
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Flooring to the whole second keeps the fraction non-negative; 09:20:00.1234567 gives micros
  // 123456, truncated.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto micros = duration_cast<microseconds>(when - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm utc{};
  // gmtime_r gives UTC rather than local time.
  gmtime_r(&t, &utc);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message, bool colour) {
  const std::string stamp = format_timestamp(when);
  if (!colour) return fmt::format("{} {} {}: {}\n", stamp, padded_name(level), target, message);
  // The named dim and reset arguments are reused for each dimmed part; the reset after the level
  // word ends its colour.
  return fmt::format("{dim}{}{reset} {}{}{reset} {dim}{}{reset}{dim}:{reset} {}\n", stamp, colour_of(level),
                     padded_name(level), target, message, fmt::arg("dim", kDim), fmt::arg("reset", kReset));
}

}  // namespace quillvane::engine::log
