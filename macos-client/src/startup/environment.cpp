/*
 * Provides the real lookup behind the EnvLookup seam, reading each variable through getenv and
 * copying it.
 */
#include "startup/environment.hpp"

#include <cstdlib>

namespace quillvane::engine {

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace quillvane::engine
