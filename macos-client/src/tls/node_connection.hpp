// The engine's road from the command line to a tunnel session: TCP to the
// node, TLS under the configured server name, the client handshake inside
// TLS, and the node's IP assignment (start-up steps 4 to 11).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <memory>
#include <string_view>

#include "startup/config.hpp"
#include "relay/ip_assignment.hpp"
#include "quillvane/core/result.hpp"
#include "relay/tunnel_session.hpp"

namespace quillvane::engine {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// What the relay needs from the start-up. The stream's executor is a strand
// of its own: reads and writes of the relay's two directions must run on it,
// as Asio's SSL stream allows one read and one write in flight only there.
struct NodeConnection {
  std::shared_ptr<asio::ssl::context> tls_config;
  std::shared_ptr<TlsStream> stream;
  std::shared_ptr<TunnelSession> session;
  TunnelAddresses addresses;  // as the node sent them, checked to be IPv4
};

// Steps 4 to 11. Every failure carries its step's context message; the INFO
// lines are logged under the main target as each step succeeds. `io` runs
// the connection; `blocking` runs the host-name lookup.
asio::awaitable<Result<NodeConnection>> connect_node(const Config& config, asio::any_io_executor io,
                                                     asio::any_io_executor blocking);

// Step 5 alone: resolves `server_addr` (an IP literal directly, a name on
// `blocking`) and tries each address in order; the last error wins.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(std::string_view server_addr,
                                                           asio::any_io_executor io,
                                                           asio::any_io_executor blocking);

}  // namespace quillvane::engine
