// Relay mode of the test node: after the IP assignment, Data frames are
// relayed to and from a TUN device of the node's own. The session hands the
// connection over through run_relay; the mode's options join the node's
// command line through add_relay_options.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <cstdint>
#include <optional>
#include <span>

#include "quillvane/core/crypto.hpp"

namespace CLI {
class App;
}

namespace quillvane::testnode {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

struct RelayOptions {
  bool enabled = false;  // --relay
  int mtu = 1300;        // --relay-mtu: the node's TUN device
};

// What a relaying session starts from.
struct RelayContext {
  TlsStream& stream;                       // the client's TLS stream, assignment already sent
  const core::SessionKey& key;             // the session key of the handshake
  std::uint32_t next_seq;                  // the node's next frame sequence number
  std::span<const std::uint8_t> assignment;  // the assignment text sent ("local/peer")
  std::optional<unsigned> close_after_frames;  // send Close after this many frames in all
};

void add_relay_options(CLI::App& app, RelayOptions& options);

// Runs until the client goes away or the relay ends; the session closes the
// connection afterwards.
asio::awaitable<void> run_relay(RelayContext context, const RelayOptions& options);

}  // namespace quillvane::testnode
