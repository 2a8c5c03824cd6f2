// The smart-mode local DNS proxy: a UDP forwarder that passes each query, byte
// for byte, to the proxy upstream or the direct upstream as the domain rules
// say, and passes the reply back byte for byte. No cache, no TCP, no retry.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dns/dns_query_name.hpp"
#include "dns/dns_rules.hpp"
#include "quillvane/core/result.hpp"

namespace quillvane::engine::dns_proxy {

// Where the proxy listens and where it forwards to.
inline constexpr std::string_view kListenAddress = "127.0.0.1:53";
inline constexpr std::string_view kProxyUpstream = "8.8.8.8:53";         // reached through the tunnel
inline constexpr std::string_view kDirectUpstream = "114.114.114.114:53";  // a CN block: routed directly

inline constexpr std::size_t kMaxQueryLength = 512;   // longer queries are cut by the receive
inline constexpr std::size_t kMaxReplyLength = 4096;  // longer replies are cut by the receive
inline constexpr std::chrono::seconds kUpstreamTimeout{5};
// Queries forwarded and not yet answered or timed out, at most: this, or
// half the process's descriptor limit when that is lower. Each holds a
// socket for up to kUpstreamTimeout; without a bound, a burst of datagrams
// while the upstream is silent would take every descriptor of the process
// (a macOS process starts with 256) and the engine could no longer start its
// tools. Datagrams beyond the bound are dropped; the client retries.
inline constexpr std::size_t kMaxPendingQueries = 1024;

// "address:port" texts (IPv4, or IPv6 in brackets). Production uses the
// defaults; tests listen on a loopback port and forward to local fakes.
struct Endpoints {
  std::string listen{kListenAddress};
  std::string proxy_upstream{kProxyUpstream};
  std::string direct_upstream{kDirectUpstream};
};

// Binds the listening socket, then receives datagrams until a receive error
// and starts one detached query task per datagram. Ends only with an error
// (bind or receive failure). The listener and all query tasks run on one
// strand of the executor `run` is spawned on.
asio::awaitable<Status> run(std::shared_ptr<const DomainRules> rules, Endpoints endpoints = {});

// Sends the query to the upstream from a fresh connected UDP socket and waits
// for one reply datagram, at most `timeout` ("DNS 超时" after it). The query
// bytes and the upstream text must outlive the await. Await it on a strand
// (as the proxy's tasks do) or a single-threaded executor: the receive and
// the timer race each other on the caller's executor.
asio::awaitable<Result<std::vector<std::uint8_t>>> forward_query(std::span<const std::uint8_t> query,
                                                                std::string_view upstream,
                                                                std::chrono::milliseconds timeout = kUpstreamTimeout);

}  // namespace quillvane::engine::dns_proxy
