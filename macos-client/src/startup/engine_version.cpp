/*
 * Returns the version string fixed by the build configuration.
 */
#include "startup/engine_version.hpp"

#include <quillvane/build_config.hpp>

namespace quillvane::engine {
const char* version() { return build::kVersion; }
}  // namespace quillvane::engine
