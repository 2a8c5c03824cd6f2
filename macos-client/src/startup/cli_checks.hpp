// Checks of the raw arguments that the option parser leaves out: text that
// is not UTF-8, an option given twice, a value swallowing the next option,
// and a flag given a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillvane::engine::cli {

// `args` excludes the program name. Returns the first problem in argument
// order, worded for the error message; nullopt when the parser may go on.
// Arguments after a lone "--" and short or unknown options are left to it.
std::optional<std::string> check_arguments(const std::vector<std::string>& args);

}  // namespace quillvane::engine::cli
