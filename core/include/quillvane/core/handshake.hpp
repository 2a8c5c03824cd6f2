// The client side of the tunnel's own key agreement, run inside the TLS
// stream before any frame:
//
//   client -> node   32 bytes  client X25519 public key (fresh per handshake)
//   node -> client   32 bytes  node X25519 public key
//   client -> node   32 bytes  auth tag = HMAC-SHA256(psk, client pub || node pub || session key)
//
// The session key is HKDF-SHA256 of the X25519 shared secret and the
// pre-shared key (derive_session_key). The node proves its hold of the
// pre-shared key by the first frame it seals under that key.
#pragma once

#include "quillvane/core/crypto.hpp"
#include "quillvane/core/stream_io.hpp"
#include "quillvane/core/x25519.hpp"

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <utility>

namespace quillvane::core {

inline constexpr std::size_t AUTH_TAG_LEN = 32;
using AuthTag = std::array<std::uint8_t, AUTH_TAG_LEN>;

// HMAC-SHA256 keyed with the pre-shared key bytes (any length) over the 96
// bytes client public key, node public key, session key.
AuthTag compute_auth_hmac(ByteView psk, const X25519PublicKey& client_public, const X25519PublicKey& node_public,
                          const SessionKey& key);

// Runs the client side over `stream` (borrowed; any Asio async read/write
// stream). Every stream failure is Io with the stream's error: "early eof"
// when the node's key does not arrive whole, "failed to write whole buffer"
// when the stream takes a write with zero bytes, anything else unchanged.
// Secrets live in self-wiping holders, so they are wiped on every path.
template <typename AsyncStream>
asio::awaitable<CoreResult<SessionKey>> perform_client_handshake(AsyncStream& stream, ByteView psk) {
  auto secret = X25519Secret::generate();
  if (!secret) co_return secret.error();
  const auto client_public = secret->public_key();
  if (!client_public) co_return client_public.error();
  if (auto st = co_await write_all(stream, *client_public); !st) co_return st.error();

  X25519PublicKey node_public{};
  if (auto st = co_await read_exact(stream, node_public); !st) co_return st.error();
  auto shared = std::move(*secret).agree(node_public);  // the secret is wiped here
  if (!shared) co_return shared.error();
  SessionKey key = derive_session_key(shared->bytes(), psk);

  const AuthTag tag = compute_auth_hmac(psk, *client_public, node_public, key);
  if (auto st = co_await write_all(stream, tag); !st) co_return st.error();
  // Nothing to flush: an Asio stream (ssl::stream included) has handed every
  // byte to the transport when its write completes.
  co_return std::move(key);
}

}  // namespace quillvane::core
