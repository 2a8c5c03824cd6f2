/*
 * Holds the fixed table of seven options and derives from it every text shown to the user: an
 * option's display form, the usage line, the aligned help listing and the error layout. Lookup by
 * long name goes through find_option, which returns a pointer into the static table or null.
 * usage_line and error_text dereference the psk entry, so that entry has to stay in the table.
 */
#include "startup/cli_options.hpp"

#include <fmt/format.h>
#include <quillvane/build_config.hpp>

#include <algorithm>
#include <array>

#include "startup/config.hpp"
#include "text/unicode_text.hpp"

namespace quillvane::engine::cli {

namespace {
// Order here is help order. Only the help entry has a short name, and only psk names an
// environment variable.
const std::array<OptionSpec, 7> kOptions{{
    {"server-addr", "SERVER_ADDR", "服务端地址（支持 IP:端口 或 域名:端口）", build::kDefaultServerAddr, {}},
    {"sni", "SNI", "SNI 主机名（TLS 伪装域名，与服务端保持一致）", build::kDefaultServerName, {}},
    {"psk", "PSK", "预共享密钥（十六进制字符串）", {}, kPskEnvVar},
    {"mtu", "MTU", "TUN MTU（留 Quillvane+TLS 帧头余量）", "1300", {}},
    {"route-all", "", "接管全局路由：把所有 IPv4 流量导入 VPN（安全模式，需要 sudo）", {}, {}},
    {"smart", "", "智能路由：全局路由 + CN CIDR 直连覆盖（智能模式，需要 sudo）", {}, {}},
    {"help", "", "Print help", {}, {}, 'h'},
}};

std::string left_column(const OptionSpec& o) {
  // Entries without a short name get six blanks, the width of "  -h, ", so the long names line up.
  std::string prefix = o.short_name ? fmt::format("  -{}, ", o.short_name) : std::string(6, ' ');
  return prefix + o.display();
}

// Notes after the help text. Only the variable's name is shown: its value
// is usually the key.
std::string notes(const OptionSpec& o) {
  std::string out;
  // Defaults are shown only for options that take a value.
  if (o.takes_value() && o.default_text) out += fmt::format(" [default: {}]", *o.default_text);
  if (o.env) out += fmt::format(" [env: {}]", *o.env);
  return out;
}
}  // namespace

std::string OptionSpec::display() const {
  if (!takes_value()) return fmt::format("--{}", name);
  return fmt::format("--{} <{}>", name, value_name);
}

std::span<const OptionSpec> option_table() { return kOptions; }

const OptionSpec* find_option(std::string_view name) {
  // Exact, case-sensitive match on the long name without its dashes.
  auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) { return o.name == name; });
  return it == kOptions.end() ? nullptr : &*it;
}

std::string invoked_name(std::string_view argv0) {
  auto slash = argv0.rfind('/');
  std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  // Falls back to kProgramName when argv0 is empty, ends in a slash, or its last component is not
  // UTF-8.
  if (base.empty() || !unicode_text::is_valid_utf8(base)) return std::string(kProgramName);
  return std::string(base);
}

std::string usage_line(std::string_view program) {
  const OptionSpec* psk = find_option("psk");
  // For example "Usage: quillvane-macos [OPTIONS] --psk <PSK>".
  return fmt::format("Usage: {} [OPTIONS] {}", program, psk->display());
}

std::string help_text(std::string_view program) {
  std::size_t width = 0;
  // The first pass finds the widest left column so that the second pass can pad every entry to it.
  for (const auto& o : kOptions) width = std::max(width, left_column(o).size());
  std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", kAbout, usage_line(program));
  for (const auto& o : kOptions) {
    // Each line is the padded left column, two blanks, the help text, then notes such as "
    // [default: 1300]".
    out += fmt::format("{:<{}}  {}{}\n", left_column(o), width, o.help, notes(o));
  }
  return out;
}

std::string error_text(std::string_view problem, std::string_view program) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", problem, usage_line(program));
}

}  // namespace quillvane::engine::cli
