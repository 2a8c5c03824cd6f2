/*
 * Builds the node's half of the X25519 agreement and checks the client's tag.
 * perform_server_handshake calls answer_client_key after reading the client's key and
 * auth_tag_matches after reading the tag, passing both the same agreement.
 */
#include "server_handshake.hpp"

namespace quillvane::node {

CoreResult<NodeKeyAgreement> answer_client_key(const X25519PublicKey& client_public, ByteView psk) {
  auto secret = core::X25519Secret::generate();
  if (!secret) return secret.error();
  auto node_public = secret->public_key();
  if (!node_public) return node_public.error();
  // The secret is moved into agree and not used again.
  auto shared = std::move(*secret).agree(client_public);
  if (!shared) return shared.error();
  return NodeKeyAgreement{*node_public, core::derive_session_key(shared->bytes(), psk)};
}

bool auth_tag_matches(const AuthTag& received, ByteView psk, const X25519PublicKey& client_public,
                      const NodeKeyAgreement& agreement) {
  const AuthTag expected = core::compute_auth_hmac(psk, client_public, agreement.node_public, agreement.key);
  return core::constant_time_equal(received, expected);
}

}  // namespace quillvane::node
