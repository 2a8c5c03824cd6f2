/*
 * Computes the handshake authentication tag: HMAC-SHA256 keyed with the pre-shared key over the
 * client public key, the node public key and the session key, in that order.
 */
#include "quillvane/core/handshake.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace quillvane::core {

AuthTag compute_auth_hmac(ByteView psk, const X25519PublicKey& client_public, const X25519PublicKey& node_public,
                          const SessionKey& key) {
  // Both sides must lay out these bytes identically, client key first, or the tags differ.
  std::array<std::uint8_t, 2 * X25519_KEY_LEN + KEY_LEN> message{};
  std::memcpy(message.data(), client_public.data(), X25519_KEY_LEN);
  std::memcpy(message.data() + X25519_KEY_LEN, node_public.data(), X25519_KEY_LEN);
  std::memcpy(message.data() + 2 * X25519_KEY_LEN, key.bytes().data(), KEY_LEN);
  const AuthTag tag = hmac_sha256(psk, message);
  OPENSSL_cleanse(message.data(), message.size());  // it holds the session key
  return tag;
}

}  // namespace quillvane::core
