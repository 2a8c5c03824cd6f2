// The server route and the two split routes: in safe and smart mode all IPv4
// traffic goes into the tunnel interface, except the tunnel's own connection
// to the node, which keeps leaving through the old default gateway.
#pragma once

#include "host/host_tools.hpp"

#include <quillvane/core/result.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::engine::routes {

// One address a name lookup gave, in the resolver's order.
struct LookedUpAddress {
  bool ipv4 = false;
  std::string text;  // numeric form
};

// Looks up "host:port" (a bracketed IPv6 host stands for itself).
using NameLookup = std::function<Result<std::vector<LookedUpAddress>>(std::string_view server_addr)>;

// The system resolver (getaddrinfo); blocks, so run it on the blocking pool.
Result<std::vector<LookedUpAddress>> system_lookup(std::string_view server_addr);

// The server's IP: the host part of the server address when it is an IP
// literal (returned as written), else the first IPv4 address the lookup of the
// whole address gives. Blocks while looking up: run it on the blocking pool.
Result<std::string> resolve_server_ip(std::string_view server_addr, const NameLookup& lookup = system_lookup);

// The current default gateway as `route -n get default` prints it.
Result<std::string> get_default_gateway(HostTools& tools);

// Runs `route` with exactly these arguments, sharing the engine's output.
Status run_route(HostTools& tools, const std::vector<std::string>& args);

// Set-up: the gateway line, the server route, then 0.0.0.0/1 and 128.0.0.0/1
// through the tunnel interface. The first failure ends it (routes already
// added stay).
Status add_tunnel_routes(HostTools& tools, const std::string& server_ip, const std::string& gateway,
                         const std::string& interface_name);

// Teardown: deletes the three routes; each failure is a WARN line, no step
// stops the next, and "路由已清理" ends it.
void delete_tunnel_routes(HostTools& tools, const std::string& server_ip, const std::string& interface_name);

}  // namespace quillvane::engine::routes
