#include "text/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <array>
#include <climits>
#include <cstdint>

namespace quillvane::engine::unicode_text {

namespace {

// UTF-8 encodings of the White_Space characters that are not ASCII:
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_white_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');  // HT, LF, VT, FF, CR
}

// Length of the white-space character at the front (0: none).
std::size_t leading_white_space(std::string_view t) noexcept {
  if (t.empty()) return 0;
  if (is_ascii_white_space(t.front())) return 1;
  if (static_cast<std::uint8_t>(t.front()) < 0x80) return 0;  // ASCII that is not white space
  for (auto ws : kWideWhiteSpace)
    if (t.starts_with(ws)) return ws.size();
  return 0;
}

// Length of the white-space character at the back (0: none).
std::size_t trailing_white_space(std::string_view t) noexcept {
  if (t.empty()) return 0;
  if (is_ascii_white_space(t.back())) return 1;
  if (static_cast<std::uint8_t>(t.back()) < 0x80) return 0;
  for (auto ws : kWideWhiteSpace)
    if (t.ends_with(ws)) return ws.size();
  return 0;
}

std::uint8_t byte_at(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) noexcept { return b >= lo && b <= hi; }

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  while (auto n = leading_white_space(text)) text.remove_prefix(n);
  while (auto n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

bool is_ascii(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  return true;
}

// Well-formed byte sequences of the Unicode standard (table 3-7).
bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b0 = byte_at(s, i);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (in(b0, 0xC2, 0xDF)) {
      len = 2;
    } else if (b0 == 0xE0) {
      len = 3, lo = 0xA0;
    } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
      len = 3;
    } else if (b0 == 0xED) {
      len = 3, hi = 0x9F;  // no surrogates
    } else if (b0 == 0xF0) {
      len = 4, lo = 0x90;
    } else if (in(b0, 0xF1, 0xF3)) {
      len = 4;
    } else if (b0 == 0xF4) {
      len = 4, hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len || !in(byte_at(s, i + 1), lo, hi)) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (!in(byte_at(s, i + k), 0x80, 0xBF)) return false;
    i += len;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  // Root locale: no language-specific rules (no Turkish dotless i).
  UErrorCode err = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, err);
  if (U_FAILURE(err)) return std::string(text);
  return out;
}

}  // namespace quillvane::engine::unicode_text
