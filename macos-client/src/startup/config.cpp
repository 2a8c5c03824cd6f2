/*
 * Turns argv and the environment into a Config or into a ready-to-print exit. The arguments first
 * pass check_arguments. Then CLI11 is set up from the option table, writing every value as text
 * and every flag as a bool into RawArguments. After parsing, the values are copied into Config,
 * the MTU is converted by parse_i32, and the key comes from --psk or else the environment
 * variable. Every rejection goes through rejected: status 2 and the shared error layout.
 */
#include "startup/config.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <map>

#include "startup/cli_checks.hpp"
#include "startup/cli_options.hpp"
#include "text/hex.hpp"
#include "text/unicode_text.hpp"

namespace quillvane::engine {

namespace {

// What the option parser fills in: every value as text, every flag as a bool.
struct RawArguments {
  // describe creates the entries, and CLI11 writes through references to them. std::map keeps
  // those references valid as more entries are added.
  std::map<std::string, std::string, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;
};

// Registers the option table with the parser; help comes from our layout.
void describe(CLI::App& app, RawArguments& raw, const std::string& program) {
  for (const auto& o : cli::option_table()) {
    std::string name = fmt::format("--{}", o.name);
    if (o.short_name) {
      // In the shown table only the help entry has a short name, so this branch replaces CLI11's
      // own help flag instead of adding an option.
      app.set_help_flag(fmt::format("-{},{}", o.short_name, name), std::string(o.help));
    } else if (o.takes_value()) {
      auto* opt = app.add_option(name, raw.values[std::string(o.name)], std::string(o.help));
      opt->type_name(std::string(o.value_name));
      // With a default, an option left out still yields text, e.g. "1300" for mtu, which is then
      // parsed like a given value.
      if (o.default_text) opt->default_val(std::string(*o.default_text));
    } else {
      app.add_flag(name, raw.flags[std::string(o.name)], std::string(o.help));
    }
  }
  // Whatever CLI11 asks to print as help, the output is help_text.
  app.formatter(std::make_shared<CLI::FormatterLambda>(
      [program](const CLI::App*, std::string, CLI::AppFormatMode) { return cli::help_text(program); }));
}

// The parser's own complaint, in our wording.
std::string problem_of(const CLI::ParseError& e, const CLI::App& app) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // remaining() holds the arguments CLI11 could not place; the first one is named in the
    // message.
    auto rest = app.remaining();
    if (!rest.empty()) return fmt::format("unexpected argument '{}' found", rest.front());
  }
  return e.what();
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  // from_chars rejects a leading '+', so it is dropped first: "+1300" gives 1300. "+" and "" fail
  // as empty, "13x" fails because end stops short, and values outside int32 fail through ec.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

CommandLineExit rejected(std::string_view problem, std::string_view program) {
  return CommandLineExit{2, {}, cli::error_text(problem, program)};
}

std::string psk_display() { return cli::find_option("psk")->display(); }

}  // namespace

std::variant<Config, CommandLineExit> Config::parse(const std::vector<std::string>& argv, const EnvLookup& env) {
  // An empty argv gives an empty name, which invoked_name turns into kProgramName.
  const std::string program = cli::invoked_name(argv.empty() ? std::string_view() : argv.front());
  // Drops argv[0]. With an empty argv, the start offset is 0 and args stays empty.
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  // Runs before CLI11, so its wording wins for the problems it covers.
  if (auto problem = cli::check_arguments(args)) return rejected(*problem, program);

  CLI::App app(std::string(cli::kAbout), program);
  RawArguments raw;
  describe(app, raw, program);
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // the parser consumes from the back
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // A help request exits with status 0 and the text for standard output.
    return CommandLineExit{0, cli::help_text(program), {}};
  } catch (const CLI::ParseError& e) {
    return rejected(problem_of(e, app), program);
  }

  Config config;
  config.server_addr = raw.values["server-addr"];
  config.sni = raw.values["sni"];
  config.route_all = raw.flags["route-all"];
  config.smart = raw.flags["smart"];

  // An empty value given as a separate argument passes check_arguments and is rejected here by
  // parse_i32.
  const std::string& mtu_text = raw.values["mtu"];
  auto mtu = parse_i32(mtu_text);
  if (!mtu) {
    return rejected(fmt::format("invalid value '{}' for '{}': not a whole number in the signed 32-bit range",
                                mtu_text, cli::find_option("mtu")->display()),
                    program);
  }
  config.mtu = *mtu;

  // A key on the command line wins over the environment. An empty variable
  // counts as unset, like an absent one.
  if (app.count("--psk") > 0) {
    // raw is not read after this, so the key is moved out.
    config.psk = std::move(raw.values["psk"]);
  } else if (auto from_env = env(kPskEnvVar); from_env && !from_env->empty()) {
    // Arguments were checked for UTF-8 earlier; the environment value gets the same check here.
    if (!unicode_text::is_valid_utf8(*from_env)) {
      return rejected(fmt::format("invalid UTF-8 was detected in the environment variable {}", kPskEnvVar), program);
    }
    config.psk = std::move(*from_env);
  } else {
    // Neither the option nor a non-empty variable supplied a key.
    return rejected(fmt::format("the following required argument was not provided: {}", psk_display()), program);
  }
  return config;
}

Result<std::vector<std::uint8_t>> Config::psk_bytes() const {
  // hex::decode yields either the bytes or a string describing the problem, which is then wrapped
  // in the message.
  auto decoded = hex::decode(psk);
  if (auto* problem = std::get_if<std::string>(&decoded)) {
    return Error(fmt::format("PSK 必须是有效的十六进制字符串: {}", *problem));
  }
  return std::get<std::vector<std::uint8_t>>(std::move(decoded));
}

}  // namespace quillvane::engine
