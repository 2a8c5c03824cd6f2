// Reading the question name out of a DNS query datagram, for the proxy's
// routing decision only: the datagram itself is forwarded untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillvane::engine::dns_proxy {

// The first question's name, its labels lower-cased and joined by ".", or
// nothing when the datagram is too short, the name is empty, a label is not
// UTF-8 or the name runs off the end. A compression pointer ends the name
// with the labels read so far (it is not followed). Header fields are not
// examined.
std::optional<std::string> parse_query_domain(std::span<const std::uint8_t> datagram);

}  // namespace quillvane::engine::dns_proxy
