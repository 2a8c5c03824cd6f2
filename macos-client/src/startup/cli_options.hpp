// The engine's option table and the texts built from it: help, usage line
// and the layout of a parser error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillvane::engine::cli {

inline constexpr std::string_view kProgramName = "quillvane-macos";
inline constexpr std::string_view kAbout = "Quillvane VPN macOS 客户端（需要 sudo）";

struct OptionSpec {
  std::string_view name;        // long name without the dashes
  std::string_view value_name;  // empty: a flag that takes no value
  std::string_view help;
  std::optional<std::string_view> default_text;  // parsed like a given value
  std::optional<std::string_view> env;           // variable that may stand in for it
  char short_name = 0;

  bool takes_value() const { return !value_name.empty(); }
  // "--mtu <MTU>", "--smart": how messages name the option.
  std::string display() const;
};

// Every option in help order; the help switch comes last.
std::span<const OptionSpec> option_table();
const OptionSpec* find_option(std::string_view name);

// The program name as invoked (its file name), for the usage line.
std::string invoked_name(std::string_view argv0);
std::string usage_line(std::string_view program);
std::string help_text(std::string_view program);
// A parser error: the problem, the usage line and the hint to try --help.
std::string error_text(std::string_view problem, std::string_view program);

}  // namespace quillvane::engine::cli
