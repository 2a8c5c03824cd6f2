#include "text/hex.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <utility>

#include "text/utf8.hpp"

namespace quillvane::engine::hex {

namespace {
int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

// Characters of the text; a byte that is not valid UTF-8 stands for itself
// (as U+0080..U+00FF would), so every input has a defined answer.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (auto cp = utf8::decode_one(text)) {
      out.push_back(cp->value);
      text.remove_prefix(cp->length);
    } else {
      out.push_back(static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  return out;
}
}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  // The text is usually a key: leave none of it behind in freed memory.
  struct Wiped {
    std::vector<char32_t> chars;
    std::vector<std::uint8_t> bytes;
    ~Wiped() {
      OPENSSL_cleanse(chars.data(), chars.size() * sizeof(char32_t));
      OPENSSL_cleanse(bytes.data(), bytes.size());
    }
  } work{characters(text), {}};
  const auto& chars = work.chars;
  if (chars.size() % 2 != 0) return std::string("Odd number of digits");

  work.bytes.reserve(chars.size() / 2);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const int value = digit_value(chars[i]);
    if (value < 0) return fmt::format("Invalid character {} at position {}", utf8::quoted(chars[i]), i);
    if (i % 2 == 0) {
      work.bytes.push_back(static_cast<std::uint8_t>(value << 4));
    } else {
      work.bytes.back() = static_cast<std::uint8_t>(work.bytes.back() | value);
    }
  }
  return std::exchange(work.bytes, {});
}

}  // namespace quillvane::engine::hex
