/*
 * Wraps X25519 key agreement with OpenSSL: a secret scalar drawn from OS randomness, its public
 * key, and a one-time agreement that yields a SharedSecret. Secret and shared values wipe their
 * bytes when moved from and when destroyed. agree consumes the secret and wipes its scalar whether
 * or not the agreement succeeds.
 */
#include "quillvane/core/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace quillvane::core {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Serves failures in both public-key derivation and agreement.
QuillvaneError agreement_failure() { return QuillvaneError::handshake("X25519 密钥协商失败"); }

}  // namespace

SharedSecret::SharedSecret(std::span<const std::uint8_t, X25519_KEY_LEN> bytes) noexcept {
  std::memcpy(bytes_.data(), bytes.data(), X25519_KEY_LEN);
}

SharedSecret::SharedSecret(SharedSecret&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

SharedSecret::~SharedSecret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

CoreResult<X25519Secret> X25519Secret::generate() {
  X25519Secret secret;
  // On failure the partly filled secret is destroyed, and its destructor wipes it.
  if (auto ec = fill_os_random(secret.bytes_)) return QuillvaneError::io(ec);
  return secret;
}

X25519Secret X25519Secret::from_bytes(std::span<const std::uint8_t, X25519_KEY_LEN> bytes) noexcept {
  X25519Secret secret;
  std::memcpy(secret.bytes_.data(), bytes.data(), X25519_KEY_LEN);
  return secret;
}

X25519Secret::X25519Secret(X25519Secret&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

X25519Secret::~X25519Secret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

CoreResult<X25519PublicKey> X25519Secret::public_key() const {
  // The EVP key holds its own copy of the scalar and clears it when freed.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_.data(), bytes_.size()));
  X25519PublicKey pub{};
  std::size_t len = pub.size();
  // Fails unless OpenSSL returns exactly X25519_KEY_LEN bytes.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return agreement_failure();
  }
  return pub;
}

// Rvalue-qualified, so the caller has to give up the secret; it cannot be used for a second
// agreement.
CoreResult<SharedSecret> X25519Secret::agree(const X25519PublicKey& peer) && {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_.data(), bytes_.size()));
  // The scalar is wiped as soon as OpenSSL holds its own copy, before any step can fail, so even a
  // failed agreement uses it up.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  PkeyCtx ctx(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
  std::array<std::uint8_t, X25519_KEY_LEN> out{};
  std::size_t len = out.size();
  const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) == 1 &&
                  EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1 && len == out.size();
  // Built before the check so that out is wiped on a single path; on failure, shared's destructor
  // clears its copy.
  SharedSecret shared(out);
  OPENSSL_cleanse(out.data(), out.size());
  if (!ok) return agreement_failure();
  return shared;
}

}  // namespace quillvane::core
