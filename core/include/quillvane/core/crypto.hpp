// The cryptographic floor of the tunnel protocol: the session key, its
// derivation (HKDF-SHA256), HMAC-SHA256, ChaCha20-Poly1305 sealing and the
// operating system's random source. Every OpenSSL call of the core lives in
// crypto.cpp and x25519.cpp.
#pragma once

#include "quillvane/core/error.hpp"

#include <openssl/types.h>

#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillvane::core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Protocol constants, shared by client and node.
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::string_view SESSION_SALT = "Kestrelly-w3-contact";
inline constexpr std::string_view SESSION_INFO = "session";

// The one text of every sealing or opening failure.
inline constexpr std::string_view AEAD_FAILURE_TEXT = "aead error";

using Nonce = std::array<std::uint8_t, NONCE_LEN>;
using Tag = std::array<std::uint8_t, TAG_LEN>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fills `out` from the operating system's random source.
std::error_code fill_os_random(std::span<std::uint8_t> out) noexcept;

// A fresh frame nonce from the operating system's random source. The bytes
// are drawn 4 KiB at a time into a per-thread pool (one system call per few
// hundred frames instead of one per frame); each byte is handed out once and
// wiped from the pool as it goes.
std::error_code draw_nonce(Nonce& out) noexcept;

// The symmetric key of one tunnel session. Every copy wipes its 32 bytes when
// released (and a moved-from key is wiped at once), so no stale copy of the
// key outlives its holder.
class SessionKey {
 public:
  // For peers and tests that hold the raw key; the client makes its key
  // only through derive_session_key.
  static SessionKey from_bytes(std::span<const std::uint8_t, KEY_LEN> bytes) noexcept;

  SessionKey(const SessionKey& other) noexcept;
  SessionKey& operator=(const SessionKey& other) noexcept;
  SessionKey(SessionKey&& other) noexcept;
  SessionKey& operator=(SessionKey&& other) noexcept;
  ~SessionKey();

  std::span<const std::uint8_t, KEY_LEN> bytes() const noexcept { return bytes_; }

 private:
  friend SessionKey derive_session_key(ByteView shared_secret, ByteView key_bytes);
  SessionKey() = default;
  std::array<std::uint8_t, KEY_LEN> bytes_{};
};

// RFC 5869 with SHA-256.
std::array<std::uint8_t, 32> hkdf_sha256_extract(ByteView salt, ByteView ikm);
void hkdf_sha256_expand(ByteView prk, ByteView info, std::span<std::uint8_t> okm);

// RFC 2104 with SHA-256; a key of any length, including none.
std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView message);

// HKDF-SHA256 over (shared secret || pre-shared key bytes) with SESSION_SALT
// and SESSION_INFO.
SessionKey derive_session_key(ByteView shared_secret, ByteView key_bytes);

// Compares secrets (tags, MACs) in time independent of where they differ.
bool constant_time_equal(ByteView a, ByteView b) noexcept;

// ChaCha20-Poly1305 (RFC 8439). encrypt returns ciphertext || 16-byte tag;
// decrypt takes that and returns the plaintext, or Crypto
// "解密失败（可能数据被篡改）: aead error".
CoreResult<Bytes> encrypt(const SessionKey& key, const Nonce& nonce, ByteView plaintext, ByteView aad);
CoreResult<Bytes> decrypt(const SessionKey& key, const Nonce& nonce, ByteView sealed, ByteView aad);

// The same seal and open without copies, for the frame codec: `text` is
// turned into ciphertext (or back into plaintext) where it lies. On a failed
// open `text` is wiped, so no unauthenticated plaintext survives.
CoreStatus seal_in_place(const SessionKey& key, const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad,
                         Tag& tag_out);
CoreStatus open_in_place(const SessionKey& key, const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad,
                         const Tag& tag);

// A ChaCha20-Poly1305 context that keeps one session key loaded from
// message to message, for a relay task that seals (or opens) every frame of
// its session: per message only the nonce is set. The context's copy of the
// key lives exactly as long as the task's own SessionKey copy and is wiped
// when the context is released.
class AeadContext {
 public:
  enum class Direction { Seal, Open };
  static CoreResult<AeadContext> create(const SessionKey& key, Direction direction);

  // As seal_in_place / open_in_place above, with this context's key.
  CoreStatus seal(const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad, Tag& tag_out);
  CoreStatus open(const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad, const Tag& tag);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
  };
  AeadContext(EVP_CIPHER_CTX* ctx, Direction direction) : ctx_(ctx), direction_(direction) {}

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  Direction direction_;
};

// The Crypto error of a failed open.
QuillvaneError decrypt_failure();

}  // namespace quillvane::core
