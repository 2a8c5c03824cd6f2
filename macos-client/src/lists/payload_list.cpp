#include "lists/payload_list.hpp"

#include <algorithm>

#include "text/unicode_text.hpp"

namespace quillvane::engine::payload_list {

namespace {
constexpr std::string_view kEntryOpen = "- '";
constexpr char kEntryClose = '\'';
constexpr std::size_t kShortestEntryLine = 5;  // "- 'x'"
}  // namespace

std::optional<std::string_view> entry_of_line(std::string_view line) noexcept {
  // The CR of a CRLF line end would be trimmed as white space anyway.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = unicode_text::trim_white_space(line);
  // Byte length >= 5 with three opening and one closing ASCII byte leaves at
  // least one byte, hence at least one character, between the quotes.
  if (line.size() < kShortestEntryLine || !line.starts_with(kEntryOpen) || line.back() != kEntryClose) {
    return std::nullopt;
  }
  return line.substr(kEntryOpen.size(), line.size() - kEntryOpen.size() - 1);
}

std::vector<std::string_view> entries(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(line_count(text));
  for_each_entry(text, [&](std::string_view e) { out.push_back(e); });
  return out;
}

std::size_t line_count(std::string_view text) noexcept {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace quillvane::engine::payload_list
