// The engine's levelled logging: one line per event, written whole.
// Every module logs under its own target (the module path).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "startup/environment.hpp"
#include "log/log_filter.hpp"
#include "log/log_level.hpp"

namespace quillvane::engine::log {

namespace target {
inline constexpr std::string_view kMain = "quillvane_macos";
inline constexpr std::string_view kTunnel = "quillvane_macos::tunnel";
inline constexpr std::string_view kDns = "quillvane_macos::dns";
inline constexpr std::string_view kDnsRules = "quillvane_macos::dns_rules";
inline constexpr std::string_view kDnsProxy = "quillvane_macos::dns_proxy";
inline constexpr std::string_view kSmart = "quillvane_macos::smart";
}  // namespace target

// True when the filter lets an event of this level and target through.
bool enabled(Level level, std::string_view target) noexcept;
// Writes one event (already formatted message) if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// Where the logger writes and how. The process-wide logger starts out as
// `settings_from(process_environment())` would make it; `install` replaces it.
struct Settings {
  bool colour = true;
  Filter filter;
  // Time of each event; empty: the system clock. Tests fix it.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Receives each whole line; empty: standard output, one write per line.
  std::function<void(std::string_view line)> sink;
};

// Colour unless NO_COLOR is set and non-empty; filter from QUILLVANE_LOG.
Settings settings_from(const EnvLookup& env);

// Makes `setup` the process-wide logger. The engine calls it once at start;
// tests may call it again to point the logger elsewhere.
void install(Settings setup);

struct Record {
  Level level;
  std::string target;
  std::string message;
  friend bool operator==(const Record&, const Record&) = default;
};

// Test seam: while an instance lives, every event is also recorded here
// (whatever the filter says), so tests can assert on exact messages.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> messages() const;  // messages only, in order

 private:
  friend void record_for_capture(Level, std::string_view, std::string_view);
  void add(Record r);
  struct State;
  State* state_;
};

}  // namespace quillvane::engine::log
