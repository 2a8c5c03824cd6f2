/*
 * Implements DnsGuard and the dns helpers by running route and networksetup through HostTools and
 * reading their captured text. apply_with_servers chains the steps: the default interface from
 * route, its service from the hardware-port list, that service's current servers, then the new
 * servers, a cache flush and a log line. The guard it returns holds the service and the old
 * servers for restore, which writes them back. Lookup and set failures stop apply and are
 * returned; restore only logs its failures.
 */
#include "dns/dns.hpp"

#include "log/logging.hpp"
#include "host/tool_text.hpp"
#include "text/unicode_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

namespace quillvane::engine {
namespace {

std::string joined_or_dhcp(const std::vector<std::string>& servers) {
  return servers.empty() ? std::string("DHCP 自动") : fmt::format("{}", fmt::join(servers, ", "));
}

// The default interface from `route -n get default`.
Result<std::string> default_interface(HostTools& tools) {
  auto ran = tools.run(Tool::Route, {"-n", "get", "default"}, OutputMode::Captured);
  if (!ran) return std::move(ran).error();
  const std::string text = tool_text::utf8_lossy(ran->out);
  constexpr std::string_view kInterface = "interface:";
  // The first line that starts with "interface:" after trimming wins: "  interface: en0" leaves "
  // en0", nothing is cut at a later ':', and the trim gives "en0".
  for (const auto line : tool_text::lines(text)) {
    const auto start = unicode_text::trim_white_space(line);
    if (!start.starts_with(kInterface)) continue;
    auto rest = start.substr(kInterface.size());
    rest = rest.substr(0, rest.find(':'));
    return std::string(unicode_text::trim_white_space(rest));
  }
  return Error("无法获取默认网络接口");
}

// The network service whose "Device:" is the interface. The prefixes are
// tested on the untrimmed lines, as networksetup prints them at line start.
Result<std::string> service_of(HostTools& tools, const std::string& interface_name) {
  auto ran = tools.run(Tool::Networksetup, {"-listallhardwareports"}, OutputMode::Captured);
  if (!ran) return std::move(ran).error();
  const std::string text = tool_text::utf8_lossy(ran->out);
  constexpr std::string_view kPort = "Hardware Port:";
  constexpr std::string_view kDevice = "Device:";
  std::optional<std::string> service;
  // `service` always holds the most recent "Hardware Port:" name, so for "Hardware Port: Wi-Fi"
  // followed by "Device: en0" the lookup of en0 gives "Wi-Fi"; a matching Device line before any
  // port line is an error.
  for (const auto line : tool_text::lines(text)) {
    if (line.starts_with(kPort)) {
      service = std::string(unicode_text::trim_white_space(line.substr(kPort.size())));
    } else if (line.starts_with(kDevice) && unicode_text::trim_white_space(line.substr(kDevice.size())) == interface_name) {
      if (!service) return Error(fmt::format("接口 {} 前无服务名", interface_name));
      return *service;
    }
  }
  return Error(fmt::format("找不到接口 {} 对应的网络服务", interface_name));
}

// The service's current servers; empty when none are set or the tool cannot start.
std::vector<std::string> saved_servers(HostTools& tools, const std::string& service) {
  auto ran = tools.run(Tool::Networksetup, {"-getdnsservers", service}, OutputMode::Captured);
  // A run that started is parsed whatever its exit status; the two phrases catch the tool's
  // no-servers message, which must map to an empty list (automatic), not to a server.
  if (!ran) return {};
  const std::string text = tool_text::utf8_lossy(ran->out);
  if (text.find("aren't any") != std::string::npos || text.find("are no") != std::string::npos) return {};
  std::vector<std::string> servers;
  for (const auto line : tool_text::lines(text)) {
    if (const auto s = unicode_text::trim_white_space(line); !s.empty()) servers.emplace_back(s);
  }
  return servers;
}

}  // namespace

Result<DnsGuard> DnsGuard::apply_with_servers(HostTools& tools, const std::vector<std::string>& servers,
                                              const std::string& label) {
  auto interface_name = default_interface(tools);
  if (!interface_name) return std::move(interface_name).error();
  auto service = service_of(tools, *interface_name);
  if (!service) return std::move(service).error();
  // Read before the switch so it records the old state; any failure reading it leaves it empty,
  // and restore then sets "Empty".
  auto previous = saved_servers(tools, *service);
  // On failure no guard is produced, so the caller has nothing to restore later.
  if (auto s = dns::set_dns_servers(tools, *service, servers); !s) return std::move(s).error();
  dns::flush_dns_cache(tools);
  log::info(log::target::kDns, "DNS 已切换: {} → {}（原: {}）", *service, label, joined_or_dhcp(previous));
  return DnsGuard{std::move(*service), std::move(previous)};
}

// An rvalue-only member: it is called as std::move(guard).restore(tools), which marks the guard as
// spent. A failed write returns early, skipping the flush and the "restored" log line.
void DnsGuard::restore(HostTools& tools) && {
  if (!previous.empty()) {
    if (auto s = dns::set_dns_servers(tools, service, previous); !s) {
      log::warn(log::target::kDns, "DNS 恢复失败，请手动重置网络 DNS: {}", s.error().message());
      return;
    }
  } else if (auto ran = tools.run(Tool::Networksetup, {"-setdnsservers", service, "Empty"}, OutputMode::Shared);
             !ran) {
    // Only a start failure counts: the Empty command's exit status is not examined.
    log::warn(log::target::kDns, "DNS 恢复失败，请手动重置网络 DNS: {}", ran.error().message());
    return;
  }
  // Reached only when the write back started (Empty case) or succeeded (server list case).
  dns::flush_dns_cache(tools);
  log::info(log::target::kDns, "DNS 已恢复: {} → {}", service, joined_or_dhcp(previous));
}

namespace dns {

Status set_dns_servers(HostTools& tools, const std::string& service, const std::vector<std::string>& servers) {
  std::vector<std::string> args{"-setdnsservers", service};
  args.insert(args.end(), servers.begin(), servers.end());
  auto ran = tools.run(Tool::Networksetup, args, OutputMode::Shared);
  if (!ran) return std::move(ran).error();
  if (!ran->success()) return Error("networksetup -setdnsservers 失败");
  return {};
}

// Both commands always run, the second even if the first failed; neither result is looked at.
void flush_dns_cache(HostTools& tools) {
  (void)tools.run(Tool::Dscacheutil, {"-flushcache"}, OutputMode::Shared);
  (void)tools.run(Tool::Killall, {"-HUP", "mDNSResponder"}, OutputMode::Shared);
}

}  // namespace dns
}  // namespace quillvane::engine
