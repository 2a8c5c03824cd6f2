// The node's side of the tunnel handshake, for the test node and for tests:
// read the client's 32-byte public key, answer with a fresh one of our own,
// derive the same session key, then read the client's 32-byte auth tag and
// check it against the pre-shared key.
#pragma once

#include "quillvane/core/crypto.hpp"
#include "quillvane/core/handshake.hpp"
#include "quillvane/core/stream_io.hpp"
#include "quillvane/core/x25519.hpp"

#include <asio/awaitable.hpp>

#include <utility>

namespace quillvane::node {

using core::AuthTag;
using core::ByteView;
using core::CoreResult;
using core::SessionKey;
using core::X25519PublicKey;

// What the node holds after answering a client key.
struct NodeKeyAgreement {
  X25519PublicKey node_public;
  SessionKey key;
};

// A fresh ephemeral key pair, agreed with the client's key, the session key
// derived with the pre-shared key.
CoreResult<NodeKeyAgreement> answer_client_key(const X25519PublicKey& client_public, ByteView psk);

// Checks the client's tag in constant time.
bool auth_tag_matches(const AuthTag& received, ByteView psk, const X25519PublicKey& client_public,
                      const NodeKeyAgreement& agreement);

// Runs the node side over `stream`. A wrong tag (the client holds another
// pre-shared key) gives AuthFailed; stream failures give Io as on the client.
template <typename AsyncStream>
asio::awaitable<CoreResult<SessionKey>> perform_server_handshake(AsyncStream& stream, ByteView psk) {
  X25519PublicKey client_public{};
  if (auto st = co_await core::read_exact(stream, client_public); !st) co_return st.error();
  auto agreement = answer_client_key(client_public, psk);
  if (!agreement) co_return agreement.error();
  if (auto st = co_await core::write_all(stream, agreement->node_public); !st) co_return st.error();
  AuthTag tag{};
  if (auto st = co_await core::read_exact(stream, tag); !st) co_return st.error();
  if (!auth_tag_matches(tag, psk, client_public, *agreement)) co_return core::QuillvaneError::auth_failed();
  co_return std::move(agreement->key);
}

}  // namespace quillvane::node
