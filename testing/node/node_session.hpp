// One client connection of the test node: TLS, the server side of the
// handshake, the IP assignment, then the misbehaviour or relay it was asked
// for, and a close that lets the client read everything that was sent.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "node_options.hpp"

namespace quillvane::testnode {

asio::awaitable<void> serve_session(asio::ip::tcp::socket socket, asio::ssl::context& tls,
                                    const NodeOptions& options, unsigned id);

}  // namespace quillvane::testnode
