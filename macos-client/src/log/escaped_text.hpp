// Text from outside the engine as it goes into a log line or an error
// message. Anyone may put any bytes into a DNS query name, and the node into
// its IP assignment; written raw, a line feed would start a forged log line
// and an escape sequence would restyle the terminal. Control characters (C0,
// DEL, C1) are written as escapes ("\n", "\r", "\t", "\u{1b}"), so a text can
// neither split a line nor reach the terminal as a command.
//
// Node texts are addresses: there everything beyond printable ASCII is
// escaped too ("\u{96a7}"), so no node can write the app's markers (the
// tunnel-up line is Chinese) into the log. Query names keep their letters,
// so IDN names stay readable.
//
// Escaped while formatting: a filtered-out DEBUG line costs nothing.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quillvane::engine::escaped_text {

// What is shown as it is, beyond printable ASCII.
enum class Keep { Letters, AsciiOnly };

struct Escaped {
  std::string_view text;
  Keep keep = Keep::Letters;
};

// A query name and the like: control characters escaped.
inline Escaped name(std::string_view text) { return {text, Keep::Letters}; }
// What the node sent: everything but printable ASCII escaped.
inline Escaped from_node(std::string_view text) { return {text, Keep::AsciiOnly}; }

// Appends the escaped text to `out`.
void append(std::string& out, const Escaped& escaped);
std::string to_string(const Escaped& escaped);

}  // namespace quillvane::engine::escaped_text

template <>
struct fmt::formatter<quillvane::engine::escaped_text::Escaped> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quillvane::engine::escaped_text::Escaped& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(quillvane::engine::escaped_text::to_string(e), ctx);
  }
};
