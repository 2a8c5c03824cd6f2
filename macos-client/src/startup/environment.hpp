// Reading the process environment through a seam tests can replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillvane::engine {

// Looks up an environment variable; nullopt when unset. Injected by tests.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

}  // namespace quillvane::engine
