// The relay's stream over the TLS connection to the node.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include <memory>

#include "relay/tunnel_stream.hpp"

namespace quillvane::engine::tunnel {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Takes the connection over. One read and one write may be in flight at once:
// both run their TLS work on one strand (what an Asio SSL stream requires),
// and everything else (frame sealing, device I/O) runs off it.
std::shared_ptr<TunnelStream> make_tls_tunnel_stream(std::shared_ptr<TlsStream> stream);

}  // namespace quillvane::engine::tunnel
