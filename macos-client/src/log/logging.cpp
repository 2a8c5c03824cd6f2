// The process-wide logger: each event becomes one whole line, formatted in
// memory and handed to the sink in one piece under a lock, so lines from
// different threads never interleave.
#include "log/logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "log/log_line.hpp"

namespace quillvane::engine::log {

struct ScopedCapture::State {
  mutable std::mutex mu;
  std::vector<Record> records;
};

namespace {

// Writes straight to descriptor 1 so a line is one write(2) whatever its
// length; stdio's buffer is flushed first so nothing written through stdio
// lands after a later log line.
void write_stdout(std::string_view line) {
  std::fflush(stdout);
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log output
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Logger {
  Settings setup;
};

std::mutex g_write_mu;  // one line at a time into the sink
std::mutex g_mu;        // guards g_logger and g_capture
std::shared_ptr<Logger> g_logger;
ScopedCapture* g_capture = nullptr;

std::shared_ptr<Logger> current() {
  std::lock_guard lock(g_mu);
  if (!g_logger) {
    g_logger = std::make_shared<Logger>();
    g_logger->setup = settings_from(process_environment());
  }
  return g_logger;
}

}  // namespace

Settings settings_from(const EnvLookup& env) {
  Settings setup;
  const auto no_color = env("NO_COLOR");
  setup.colour = !no_color || no_color->empty();
  const auto filter = env(kFilterEnvVar);
  setup.filter = Filter::parse(filter ? std::optional<std::string_view>(*filter) : std::nullopt);
  return setup;
}

void install(Settings setup) {
  auto logger = std::make_shared<Logger>();
  logger->setup = std::move(setup);
  std::lock_guard lock(g_mu);
  g_logger = std::move(logger);
}

void record_for_capture(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mu);
  if (g_capture) g_capture->add(Record{level, std::string(target), std::string(message)});
}

ScopedCapture::ScopedCapture() : state_(new State) {
  std::lock_guard lock(g_mu);
  g_capture = this;
}
ScopedCapture::~ScopedCapture() {
  {
    std::lock_guard lock(g_mu);
    if (g_capture == this) g_capture = nullptr;
  }
  delete state_;
}
void ScopedCapture::add(Record r) {
  std::lock_guard lock(state_->mu);
  state_->records.push_back(std::move(r));
}
std::vector<Record> ScopedCapture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}
std::vector<std::string> ScopedCapture::messages() const {
  std::vector<std::string> out;
  for (auto& r : records()) out.push_back(r.message);
  return out;
}

bool enabled(Level level, std::string_view target) noexcept {
  {
    std::lock_guard lock(g_mu);
    if (g_capture) return true;
  }
  return current()->setup.filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  record_for_capture(level, target, message);
  const auto logger = current();
  const Settings& setup = logger->setup;
  if (!setup.filter.allows(level, target)) return;
  const auto now = setup.clock ? setup.clock() : std::chrono::system_clock::now();
  const std::string line = format_line(now, level, target, message, setup.colour);
  std::lock_guard lock(g_write_mu);
  if (setup.sink) {
    setup.sink(line);
  } else {
    write_stdout(line);
  }
}

}  // namespace quillvane::engine::log
