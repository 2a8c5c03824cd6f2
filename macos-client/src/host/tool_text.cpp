/*
 * Turns raw host-tool output into UTF-8 text split into lines, and shows argument lists inside
 * error messages.
 */
#include "host/tool_text.hpp"

#include "text/utf8.hpp"

#include <fmt/format.h>

namespace quillvane::engine::tool_text {
namespace {

// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const auto c = utf8::decode_one(bytes)) {
      out.append(bytes.substr(0, c->length));
      bytes.remove_prefix(c->length);
    } else {
      // Each byte that starts no valid sequence is replaced once, and decoding resumes at the next
      // byte; for example, "a\xFFb" gives "a", U+FFFD, "b".
      out.append(kReplacement);
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return is dropped only when a line feed follows it; a final line without a line
    // feed keeps its carriage return.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // For example, "a\n" gives only ["a"], because the loop ends once the text is empty.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string debug_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char ch : args[i]) {
      const auto c = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace quillvane::engine::tool_text
