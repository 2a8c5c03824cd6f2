// The engine reads what route and networksetup print: the default gateway
// and interface from `route -n get default`, the network service from
// `networksetup -listallhardwareports`, and the current DNS servers from
// `networksetup -getdnsservers`. Whatever the tools print, reading must not
// crash, and each value read is one trimmed line's worth of valid UTF-8.
//
// Input: the three outputs in that order, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dns/dns.hpp"
#include "host/host_tools.hpp"
#include "host/routes.hpp"
#include "text/unicode_text.hpp"

using namespace quillvane::engine;
using quillvane::Result;

namespace {

// Answers every tool from the fuzz input; nothing runs.
class PrintingTools final : public HostTools {
 public:
  std::string route_out;
  std::string ports_out;
  std::string servers_out;
  std::vector<std::vector<std::string>> calls;

  Result<ToolExit> run(Tool tool, const std::vector<std::string>& args, OutputMode) override {
    calls.push_back(args);
    ToolExit exit{true, 0, {}, {}};
    if (tool == Tool::Route) {
      exit.out = route_out;
    } else if (tool == Tool::Networksetup && !args.empty() && args[0] == "-listallhardwareports") {
      exit.out = ports_out;
    } else if (tool == Tool::Networksetup && !args.empty() && args[0] == "-getdnsservers") {
      exit.out = servers_out;
    }
    return exit;
  }

  void spawn_discarded(Tool, std::vector<std::string>, ExitHandler) override { __builtin_trap(); }
};

std::string_view next_part(std::string_view& rest) {
  const auto nul = rest.find('\0');
  const auto part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

// One value read from a line: valid UTF-8, no line break, trimmed.
void check_value(std::string_view value) {
  if (!unicode_text::is_valid_utf8(value)) __builtin_trap();
  if (value.find('\n') != std::string_view::npos) __builtin_trap();
  if (unicode_text::trim_white_space(value).size() != value.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  PrintingTools tools;
  tools.route_out = next_part(rest);
  tools.ports_out = next_part(rest);
  tools.servers_out = next_part(rest);

  if (auto gateway = routes::get_default_gateway(tools)) check_value(*gateway);

  auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "fuzz");
  if (!guard) return 0;
  check_value(guard->service);
  for (const auto& server : guard->previous) {
    if (server.empty()) __builtin_trap();
    check_value(server);
  }
  std::move(*guard).restore(tools);
  return 0;
}
