// The node's IP assignment: the text "local/peer" in its first frame, naming
// this client's tunnel address and the node's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillvane/core/result.hpp"

namespace quillvane::engine {

struct TunnelAddresses {
  std::string local;  // the tunnel address of this client
  std::string peer;   // the tunnel address of the node
};

// Checks that the bytes are UTF-8; the error names the first bad sequence
// ("invalid utf-8 sequence of 1 bytes from index 3",
// "incomplete utf-8 byte sequence from index 7").
Status check_utf8(std::span<const std::uint8_t> bytes);

// Reads the assignment payload: UTF-8 (else "IP 分配包编码错误" over the UTF-8
// error), split once at its first "/" (else "IP 分配包格式错误: <text>").
// The parts are not trimmed; the peer part keeps any further "/". Messages
// show the node's text escaped (escaped_text::from_node).
Result<TunnelAddresses> parse_ip_assignment(std::span<const std::uint8_t> payload);

// Both parts must be dotted-decimal IPv4 addresses before anything on the
// host is configured with them.
Status check_ipv4_addresses(const TunnelAddresses& addresses);

}  // namespace quillvane::engine
