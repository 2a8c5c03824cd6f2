// Ephemeral X25519 key agreement (RFC 7748) for the tunnel handshake. Both
// secrets wipe themselves when released, on every path.
#pragma once

#include "quillvane/core/crypto.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quillvane::core {

inline constexpr std::size_t X25519_KEY_LEN = 32;
using X25519PublicKey = std::array<std::uint8_t, X25519_KEY_LEN>;

// The 32-byte result of the agreement; input keying material only.
class SharedSecret {
 public:
  explicit SharedSecret(std::span<const std::uint8_t, X25519_KEY_LEN> bytes) noexcept;
  SharedSecret(const SharedSecret&) = delete;
  SharedSecret& operator=(const SharedSecret&) = delete;
  SharedSecret(SharedSecret&& other) noexcept;
  SharedSecret& operator=(SharedSecret&&) = delete;
  ~SharedSecret();

  std::span<const std::uint8_t, X25519_KEY_LEN> bytes() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, X25519_KEY_LEN> bytes_{};
};

// An X25519 secret scalar (clamped by the primitive when used).
class X25519Secret {
 public:
  // 32 fresh bytes from the operating system's random source.
  static CoreResult<X25519Secret> generate();
  // A given scalar, for the standard's test vectors.
  static X25519Secret from_bytes(std::span<const std::uint8_t, X25519_KEY_LEN> bytes) noexcept;

  X25519Secret(const X25519Secret&) = delete;
  X25519Secret& operator=(const X25519Secret&) = delete;
  X25519Secret(X25519Secret&& other) noexcept;
  X25519Secret& operator=(X25519Secret&&) = delete;
  ~X25519Secret();

  // X25519(secret, 9).
  CoreResult<X25519PublicKey> public_key() const;

  // X25519(secret, peer). Consumes the secret: it is wiped whatever the
  // outcome. OpenSSL refuses a peer key of small order (an all-zero result);
  // that gives Handshake "X25519 密钥协商失败".
  CoreResult<SharedSecret> agree(const X25519PublicKey& peer) &&;

 private:
  X25519Secret() = default;
  std::array<std::uint8_t, X25519_KEY_LEN> bytes_{};
};

}  // namespace quillvane::core
