/*
 * Prints the engine's name and version on one line and exits.
 */
#include <cstdio>

#include "engine_version.hpp"

int main() {
  std::printf("quillvane-macos %s\n", quillvane::engine::version());
  return 0;
}
