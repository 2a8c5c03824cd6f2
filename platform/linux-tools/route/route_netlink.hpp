// Route changes and the default route, straight over rtnetlink: one socket,
// one request, one answer (no helper process).
#pragma once

#include "route_command.hpp"

#include <net/if.h>
#include <netinet/in.h>

#include <optional>

namespace quillvane::route_tool {

// Why the system refused a change, in the macOS tool's words.
enum class Refusal { none, file_exists, not_in_table, unreachable, invalid_argument };

// Adds or deletes one route in the main table, as `ip route add|del` would:
// the destination's family decides IPv4 or IPv6, a destination without a
// length is a host route, an interface-only IPv4 route has link scope.
// Text that is no address gives invalid_argument, an unknown interface
// not_in_table, without asking the kernel.
Refusal apply_change(const Change& change);

struct DefaultRoute {
  char gateway[INET6_ADDRSTRLEN] = "";  // empty: the route names no gateway
  char interface[IF_NAMESIZE] = "";     // empty: no (known) interface
};

// The first IPv4 default route of the main table, in the kernel's order; for
// a multipath route, its first nexthop. Nothing when there is none or the
// routing table cannot be read.
std::optional<DefaultRoute> default_route();

}  // namespace quillvane::route_tool
