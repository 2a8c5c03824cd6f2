// Hexadecimal text to bytes, with the decoder's own error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillvane::engine::hex {

// Two digits per byte, either case, any even length (empty gives no bytes).
// On failure the text says why: an odd length is reported before any bad
// character, and a bad character is named with its zero-based position
// counted in characters.
std::variant<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace quillvane::engine::hex
