// Stopping the engine when one of its own set-up steps fails (the runtime,
// the TLS provider, a signal handler): status 101 and a message on standard
// error. Nothing is undone; ordinary failures go through the fatal report.
#pragma once

#include <string>
#include <string_view>

namespace quillvane::engine {

inline constexpr int kAbortStatus = 101;

// The line written to standard error for an abort.
std::string abort_text(std::string_view message);

// Writes the abort text and ends the process at once with status 101,
// from any thread.
[[noreturn]] void abort_engine(std::string_view message);

}  // namespace quillvane::engine
