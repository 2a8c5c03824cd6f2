// The pre-shared key arrives as text on the engine's command line.
// Config::psk_bytes must accept exactly the texts of an even number of hex
// digits (either case), give back the bytes they spell, and refuse every
// other text with an error instead of crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/config.hpp"

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillvane::engine::Config config;
  config.psk.assign(reinterpret_cast<const char*>(data), size);
  const auto bytes = config.psk_bytes();

  bool all_hex = size % 2 == 0;
  for (std::size_t i = 0; all_hex && i < size; ++i) all_hex = digit(config.psk[i]) >= 0;
  if (bytes.ok() != all_hex) __builtin_trap();
  if (!bytes) {
    if (bytes.error().message().empty()) __builtin_trap();
    return 0;
  }
  if (bytes->size() * 2 != size) __builtin_trap();
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    const int value = digit(config.psk[2 * i]) * 16 + digit(config.psk[2 * i + 1]);
    if ((*bytes)[i] != value) __builtin_trap();
  }
  return 0;
}
