// The few Unicode text operations the domain rules and the DNS proxy need:
// white-space trimming, strict UTF-8 validation and full lower-casing.
// Texts are UTF-8 byte strings; ASCII takes a fast path without ICU.
#pragma once

#include <string>
#include <string_view>

namespace quillvane::engine::unicode_text {

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Full Unicode lower-casing (context-sensitive final sigma, one-to-many
// mappings). Ill-formed bytes are kept as they are.
std::string to_lower(std::string_view text);

// True when every byte is ASCII.
bool is_ascii(std::string_view text) noexcept;

}  // namespace quillvane::engine::unicode_text
