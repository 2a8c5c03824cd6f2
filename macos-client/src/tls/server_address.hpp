// The node address text of the command line ("203.0.113.7:443",
// "[2001:db8::1]:443", "node.example:443") turned into socket addresses.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillvane/core/result.hpp"

namespace quillvane::engine {

// A host name and port still to be looked up.
struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;
};

// An IP address with port (IPv6 in brackets), taken as it is; nullopt when
// the text is anything else.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// Splits "host:port" at its last colon. Errors: "invalid socket address"
// without a colon, "invalid port value" when the port is not 0 to 65535.
Result<HostAndPort> split_host_port(std::string_view text);

// Looks the host up with the system resolver (blocking: run it on the
// blocking pool) and returns the addresses in the resolver's order.
Result<std::vector<asio::ip::tcp::endpoint>> lookup_host(const HostAndPort& query);

// The whole resolution of the node address: a literal directly, a name by
// lookup_host. Blocking for names.
Result<std::vector<asio::ip::tcp::endpoint>> resolve_node_address(std::string_view text);

}  // namespace quillvane::engine
