/*
 * Finds the server's IPv4 address and reads the current default gateway, then adds or deletes the
 * server route and the two /1 split routes by running the route tool through HostTools.
 * system_lookup is the default NameLookup that resolve_server_ip uses when the host is not an IP
 * literal. add_tunnel_routes and delete_tunnel_routes both go through run_route, which reports a
 * failed launch and a nonzero exit as separate errors. Set-up stops at the first failed route,
 * while teardown logs each failure and goes on.
 */
#include "host/routes.hpp"

#include "log/logging.hpp"
#include "host/tool_text.hpp"
#include "text/unicode_text.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>

namespace quillvane::engine::routes {
namespace {

// Text before the last ":", or the whole text when there is none.
std::string_view host_part(std::string_view server_addr) {
  // The last colon is used so that "[::1]:443" splits into "[::1]" and "443", and
  // "example.org:443" splits into "example.org" and "443".
  const auto colon = server_addr.rfind(':');
  return colon == std::string_view::npos ? server_addr : server_addr.substr(0, colon);
}

// The string copy supplies the NUL terminator that inet_pton needs, and an in6_addr buffer is
// large enough for either family.
bool is_ip_literal(std::string_view host) {
  const std::string h(host);
  in6_addr buf{};
  return ::inet_pton(AF_INET, h.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, h.c_str(), &buf) == 1;
}

// NI_NUMERICHOST gives the address as digits without a reverse lookup. On failure this returns an
// empty text, and system_lookup still stores that empty text.
std::string numeric(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

// Lets unique_ptr free the getaddrinfo list on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

}  // namespace

Result<std::vector<LookedUpAddress>> system_lookup(std::string_view server_addr) {
  const auto colon = server_addr.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address");
  const std::string_view host = server_addr.substr(0, colon);
  const std::string_view port_text = server_addr.substr(colon + 1);
  unsigned port = 0;
  // from_chars must consume the whole port text, so "", "443x", "+443" and "70000" are all
  // rejected.
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return Error("invalid port value");
  }
  // "[v6]:port" is a socket address written out, not a name.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    // A valid bracketed IPv6 literal is returned without calling getaddrinfo and is marked not
    // IPv4. Otherwise the bracketed text goes to getaddrinfo unchanged.
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) == 1) return std::vector<LookedUpAddress>{{false, inner}};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo can give one entry per type for the same address.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string h(host), p(port_text);
  if (const int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &raw); rc != 0) {
    // EAI_SYSTEM means the reason is in errno; any other code has its own gai_strerror text.
    return Error(rc == EAI_SYSTEM ? std::error_code(errno, std::system_category()).message() : ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::vector<LookedUpAddress> out;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    out.push_back({ai->ai_family == AF_INET, numeric(ai->ai_addr, ai->ai_addrlen)});
  }
  return out;
}

Result<std::string> resolve_server_ip(std::string_view server_addr, const NameLookup& lookup) {
  const std::string_view host = host_part(server_addr);
  if (is_ip_literal(host)) return std::string(host);
  auto addrs = lookup(server_addr);
  if (!addrs) return std::move(addrs).error().context(fmt::format("解析域名失败: {}", host));
  for (const auto& a : *addrs) {
    // This takes the first IPv4 address in resolver order. A name with only IPv6 addresses, or a
    // bracketed IPv6 host (its one entry is not IPv4), ends in the error below.
    if (a.ipv4) return a.text;
  }
  return Error(fmt::format("域名 {} 没有 IPv4 地址", host));
}

Result<std::string> get_default_gateway(HostTools& tools) {
  // Output is captured so that it can be parsed here.
  auto ran = tools.run(Tool::Route, {"-n", "get", "default"}, OutputMode::Captured);
  if (!ran) return std::move(ran).error().context("执行 route 命令失败");
  const std::string text = tool_text::utf8_lossy(ran->out);
  for (const auto line : tool_text::lines(text)) {
    const auto trimmed = unicode_text::trim_white_space(line);
    constexpr std::string_view kGateway = "gateway:";
    if (trimmed.starts_with(kGateway)) return std::string(unicode_text::trim_white_space(trimmed.substr(kGateway.size())));
  }
  return Error("无法解析默认网关（route -n get default 输出异常）");
}

Status run_route(HostTools& tools, const std::vector<std::string>& args) {
  auto ran = tools.run(Tool::Route, args, OutputMode::Shared);
  if (!ran) return std::move(ran).error().context(fmt::format("执行 route {} 失败", tool_text::debug_list(args)));
  if (!ran->success()) return Error(fmt::format("route {} 返回非零退出码", tool_text::debug_list(args)));
  return {};
}

Status add_tunnel_routes(HostTools& tools, const std::string& server_ip, const std::string& gateway,
                         const std::string& interface_name) {
  log::info(log::target::kMain, "当前默认网关: {}，服务端 IP: {}", gateway, server_ip);
  // The server's host route goes in first. Both it and the two /1 routes are more specific than
  // the 0/0 default route, so the /1 routes take all other IPv4 traffic without deleting the
  // default route.
  if (auto s = run_route(tools, {"add", server_ip, gateway}); !s) {
    return std::move(s).context(fmt::format("添加服务端路由失败: {} via {}", server_ip, gateway));
  }
  if (auto s = run_route(tools, {"add", "-net", "0.0.0.0/1", "-interface", interface_name}); !s) {
    return std::move(s).context("添加 0/1 路由失败");
  }
  if (auto s = run_route(tools, {"add", "-net", "128.0.0.0/1", "-interface", interface_name}); !s) {
    return std::move(s).context("添加 128/1 路由失败");
  }
  return {};
}

void delete_tunnel_routes(HostTools& tools, const std::string& server_ip, const std::string& interface_name) {
  // Each deletion is tried whatever happened to the one before it.
  if (auto s = run_route(tools, {"delete", server_ip}); !s) {
    log::warn(log::target::kMain, "清理服务端路由失败（可忽略）: {}", s.error().message());
  }
  if (auto s = run_route(tools, {"delete", "-net", "0.0.0.0/1", "-interface", interface_name}); !s) {
    log::warn(log::target::kMain, "清理 0/1 路由失败: {}", s.error().message());
  }
  if (auto s = run_route(tools, {"delete", "-net", "128.0.0.0/1", "-interface", interface_name}); !s) {
    log::warn(log::target::kMain, "清理 128/1 路由失败: {}", s.error().message());
  }
  log::info(log::target::kMain, "路由已清理");
}

}  // namespace quillvane::engine::routes
