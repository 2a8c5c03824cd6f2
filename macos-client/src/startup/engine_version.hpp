/*
 * Declares the accessor for the engine's build-time version string.
 */
#pragma once

namespace quillvane::engine {
const char* version();
}
