#include "startup/abort.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace quillvane::engine {

std::string abort_text(std::string_view message) { return fmt::format("fatal error: {}\n", message); }

void abort_engine(std::string_view message) {
  const std::string text = abort_text(message);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // Other threads may still be running: leave without running destructors.
  std::_Exit(kAbortStatus);
}

}  // namespace quillvane::engine
