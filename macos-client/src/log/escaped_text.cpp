/*
 * Walks the text one UTF-8 character at a time and writes it into out. A kept character's bytes
 * are copied unchanged; control characters, non-ASCII characters under AsciiOnly, and undecodable
 * bytes become escapes. to_string wraps append for the fmt formatter.
 */
#include "log/escaped_text.hpp"

#include "text/utf8.hpp"

namespace quillvane::engine::escaped_text {
namespace {

// C0, DEL, and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

void append(std::string& out, const Escaped& escaped) {
  std::string_view rest = escaped.text;
  while (!rest.empty()) {
    const auto c = utf8::decode_one(rest);
    if (!c) {
      // Not UTF-8: the byte by its value.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(rest.front()));
      rest.remove_prefix(1);
      continue;
    }
    if (is_control(c->value) || (escaped.keep == Keep::AsciiOnly && c->value >= 0x80)) {
      append_escape(out, c->value);
    } else {
      out.append(rest.substr(0, c->length));
    }
    rest.remove_prefix(c->length);
  }
}

std::string to_string(const Escaped& escaped) {
  std::string out;
  out.reserve(escaped.text.size());
  append(out, escaped);
  return out;
}

}  // namespace quillvane::engine::escaped_text
