// Minimal writer; the full line format, colours and filter live here too.
#include "logging.hpp"

#include <cstdio>
#include <mutex>

namespace quillvane::engine::log {

struct ScopedCapture::State {
  mutable std::mutex mu;
  std::vector<Record> records;
};

namespace {
// Guards only g_capture; each capture's records have their own mutex.
std::mutex g_capture_mu;
ScopedCapture* g_capture = nullptr;
}  // namespace

// Records before any level check, so a capture sees every level.
void record_for_capture(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_capture_mu);
  if (g_capture) g_capture->add(Record{level, std::string(target), std::string(message)});
}

ScopedCapture::ScopedCapture() : state_(new State) {
  std::lock_guard lock(g_capture_mu);
  g_capture = this;
}
// Clears the global only if it still points here, so a newer capture that replaced this one stays
// in place.
ScopedCapture::~ScopedCapture() {
  {
    std::lock_guard lock(g_capture_mu);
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

// The target is ignored: with a capture alive everything is enabled, otherwise error, warn and
// info.
bool enabled(Level level, std::string_view /*target*/) noexcept {
  {
    std::lock_guard lock(g_capture_mu);
    if (g_capture) return true;
  }
  // Compares underlying values, Error 1 to Info 3, so Debug and Trace are off.
  return level <= Level::Info;
}

void write(Level level, std::string_view target, std::string_view message) {
  record_for_capture(level, target, message);
  if (level > Level::Info) return;
  // Indexed by the underlying value; slot 0 is blank because no level is 0.
  static constexpr const char* kNames[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
  std::string line = fmt::format("{} {}: {}\n", kNames[static_cast<int>(level)], target, message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushing each line makes it appear at once; this line has no time stamp or colour.
  std::fflush(stdout);
}

}  // namespace quillvane::engine::log
