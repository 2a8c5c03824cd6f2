// Hex helpers for test vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::core::test {

// Parses hex digits of either case into bytes, pairing digits in order. Any other character is
// skipped, even between the two digits of one byte, so "a b" gives the single byte 0xab.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    const int n = nibble(c);
    if (n < 0) continue;  // spaces and line breaks in pasted vectors
    if (high < 0) {
      high = n;
    } else {
      out.push_back(static_cast<std::uint8_t>((high << 4) | n));
      high = -1;
    }
  }
  // A leftover high digit means an odd digit count, which is an error rather than a silently
  // dropped nibble.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  // Throws unless the parsed vector holds exactly N bytes, so a mistyped constant fails loudly.
  if (bytes.size() != N) throw std::invalid_argument("wrong vector length");
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = bytes[i];
  return out;
}

// Lowercase, two digits per byte, high nibble first: 0x5A becomes "5a".
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The raw bytes of the text, with no terminating zero.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace quillvane::core::test
