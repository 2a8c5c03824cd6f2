// Reading what the host tools print (lossy UTF-8 decoding, line splitting)
// and showing their argument lists in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillvane::engine::tool_text {

// Valid UTF-8 kept as is; every byte that starts no valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lines ended by a line feed, one carriage return before it dropped; no empty
// last line after a final line feed.
std::vector<std::string_view> lines(std::string_view text);

// The argument list as "[\"add\", \"1.2.3.4\"]": each argument in double
// quotation marks, quotation marks and backslashes escaped, control
// characters written as escapes, separated by a comma and one blank.
std::string debug_list(const std::vector<std::string>& args);

}  // namespace quillvane::engine::tool_text
