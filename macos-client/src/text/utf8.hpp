// Decoding single UTF-8 characters and naming them in messages
// (validation of whole texts lives in unicode_text).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane::engine::utf8 {

// One decoded character: its code point and how many bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
// Decodes the character at the start of `text`; nullopt when it is not valid UTF-8.
std::optional<CodePoint> decode_one(std::string_view text) noexcept;

// The character written as a quoted literal for messages: 'c', with control
// characters, quotes and backslashes escaped ('\n', '\'', '\u{7f}').
std::string quoted(char32_t c);

}  // namespace quillvane::engine::utf8
