// The payload-list text format shared by the embedded lists:
//
//   payload:
//     - 'entry'
//     - '+.suffix.entry'
//
// Reading rule: split at line feeds (a carriage return before the line feed
// is dropped, no empty last line after the final line feed), trim white space
// at both ends, and take a line as an entry only when it is at least five
// characters long, begins with "- '" and ends with "'". Every other line is
// skipped. Entries are slices of the text: reading allocates nothing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quillvane::engine::payload_list {

// The entry of one line (without its line feed), or nothing when the line is
// not an entry line.
std::optional<std::string_view> entry_of_line(std::string_view line) noexcept;

// Calls on_entry(std::string_view) for every entry of the text, in list order.
template <typename OnEntry>
void for_each_entry(std::string_view text, OnEntry&& on_entry) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (auto entry = entry_of_line(line)) on_entry(*entry);
  }
}

// All entries of the text, in list order (slices of the text).
std::vector<std::string_view> entries(std::string_view text);

// Number of lines of the text: an upper bound of its entries, for reserving.
std::size_t line_count(std::string_view text) noexcept;

}  // namespace quillvane::engine::payload_list
