// The three payload lists compiled into the engine (see README, "Embedded
// lists"). Each is the list file's bytes exactly as they were at build time;
// nothing is read from disk at run time. Read entries with payload_list.hpp.
#pragma once

#include <string_view>

#include "lists/payload_list.hpp"

namespace quillvane::engine {

// Domains resolved by the domestic (direct) upstream in smart mode.
std::string_view direct_domains_list() noexcept;
// Domains resolved by the foreign (proxy) upstream in smart mode.
std::string_view proxy_domains_list() noexcept;
// China address blocks: all IPv4 blocks first, then the IPv6 blocks.
std::string_view cn_cidr_list() noexcept;

}  // namespace quillvane::engine
