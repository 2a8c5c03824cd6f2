/*
 * Scans the raw arguments before the option parser sees them. It first checks every argument for
 * valid UTF-8, then checks each long option before a lone "--" against the option table. It counts
 * repeats, makes sure flags carry no value, and makes sure valued options get one. The first
 * problem found comes back as message text; nullopt lets parsing go on.
 */
#include "startup/cli_checks.hpp"

#include <fmt/format.h>

#include <map>
#include <string_view>

#include "startup/cli_options.hpp"
#include "text/unicode_text.hpp"

namespace quillvane::engine::cli {

namespace {
// A bare "--" is only two characters, so it never counts here; the loop's own check stops at it.
bool looks_like_long_option(std::string_view arg) { return arg.size() > 2 && arg.starts_with("--"); }
}  // namespace

std::optional<std::string> check_arguments(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!unicode_text::is_valid_utf8(arg)) return std::string("invalid UTF-8 was detected in one or more arguments");
  }

  std::map<std::string_view, int> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") break;
    if (!looks_like_long_option(arg)) continue;

    const auto eq = arg.find('=');
    // The name is the text between the dashes and any '=': for "--mtu=1400", eq is 5 and the name
    // is the 3 characters "mtu".
    const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    const OptionSpec* option = find_option(name);
    if (!option) return fmt::format("unexpected argument '{}' found", arg.substr(0, eq));
    // Repeats are counted by the table entry's name, so "--mtu 1" followed by "--mtu=2" is
    // reported as a repeat.
    if (++seen[option->name] > 1) {
      return fmt::format("the argument '{}' cannot be used multiple times", option->display());
    }

    if (!option->takes_value()) {
      if (eq != std::string_view::npos) {
        return fmt::format("unexpected value '{}' for '{}' found; it takes no value", arg.substr(eq + 1),
                           option->display());
      }
      continue;
    }
    // With '=', only an empty tail counts as missing ("--sni="). Without it, the next argument is
    // the value unless there is none or it starts with "--".
    const bool value_missing = eq != std::string_view::npos
                                   ? eq + 1 == arg.size()
                                   : i + 1 == args.size() || args[i + 1].starts_with("--");
    if (value_missing) {
      return fmt::format("a value is required for '{}' but none was supplied", option->display());
    }
    // Skips the consumed value so that it is not scanned as an option itself.
    if (eq == std::string_view::npos) ++i;  // the value is the next argument
  }
  return std::nullopt;
}

}  // namespace quillvane::engine::cli
