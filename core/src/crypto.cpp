/*
 * Provides ChaCha20-Poly1305 sealing and opening, HKDF-SHA256, HMAC-SHA256, operating-system
 * randomness with a per-thread nonce supply, and a session key type that wipes itself, all over
 * OpenSSL's EVP interface. The one-shot seal_in_place and open_in_place load the key into a
 * per-thread context for a single operation. AeadContext instead keeps its own context with the
 * key loaded once and restarts only the nonce for each message. Both paths call the add_aad,
 * transform and finish helpers in that order. derive_session_key runs HKDF extract and then expand
 * over the shared secret joined to the extra key bytes, and every open failure clears the buffer
 * and returns the one decrypt_failure error.
 */
#include "quillvane/core/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace quillvane::core {
namespace {

// Deleters that let std::unique_ptr release OpenSSL objects on every return path.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
// Freeing (or resetting) a context also wipes the cipher's copy of the key:
// the provider clears its state with OPENSSL_clear_free.
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The cipher is fetched from the provider once: the implicit fetch behind
// EVP_chacha20_poly1305() costs as much as sealing a small packet. The
// fetched object is immutable and shared by all threads; it is kept to the
// end of the process.
const EVP_CIPHER* chacha20_poly1305() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  // If the explicit fetch failed, the implicitly fetched cipher is used instead, so callers still
  // get a cipher; the static is set once under C++'s thread-safe static initialisation.
  return fetched != nullptr ? fetched : EVP_chacha20_poly1305();
}

// Operating-system random bytes for nonces, drawn in blocks.
class NoncePool {
 public:
  NoncePool() = default;
  NoncePool(const NoncePool&) = delete;
  NoncePool& operator=(const NoncePool&) = delete;
  // Clears whatever random bytes are left when the thread's pool is destroyed.
  ~NoncePool() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  // Serves each request from the current block. When fewer than out.size() bytes remain, the whole
  // 4096-byte block is refilled and the unused tail is dropped; with 12-byte nonces a block gives
  // 341 nonces and drops its last 4 bytes. A request is copied in one piece, so it has to fit in
  // the block. If the refill fails, next_ is unchanged and the error is returned, so the next call
  // tries again.
  std::error_code take(std::span<std::uint8_t> out) noexcept {
    if (bytes_.size() - next_ < out.size()) {
      if (auto ec = fill_os_random(bytes_)) return ec;
      next_ = 0;
    }
    std::memcpy(out.data(), bytes_.data() + next_, out.size());
    // A drawn nonce is cleared from the pool, so it is not kept here after it is handed out.
    OPENSSL_cleanse(bytes_.data() + next_, out.size());
    next_ += out.size();
    return {};
  }

 private:
  std::array<std::uint8_t, 4096> bytes_{};
  // Starting at the end of the block makes the first take refill it.
  std::size_t next_ = 4096;
};

// Overwrites a secret in a way the compiler keeps.
template <typename Container>
void wipe(Container& c) {
  // The byte count is the element count times the element size, so containers with wider elements
  // are covered too.
  OPENSSL_cleanse(c.data(), c.size() * sizeof(c[0]));
}

// Serves every seal failure and context creation in the seal direction.
QuillvaneError aead_failure() { return QuillvaneError::crypto(std::string(AEAD_FAILURE_TEXT)); }

// The cipher loaded with a key for one seal or open. The context shell is
// kept per thread (allocating one per call costs more than it should next
// to a small packet); its provider state, the key copy included, is freed
// and cleared by EVP_CIPHER_CTX_reset when the operation ends, on every path.
class LoadedCipher {
 public:
  // Borrows the thread's one context, so only one LoadedCipher may be alive per thread at a time;
  // a second would re-initialise the same context. If init fails, the context is reset at once so
  // no partial key copy stays, and ctx_ stays null so the object tests false.
  LoadedCipher(const SessionKey& key, const Nonce& nonce, bool seal) {
    thread_local CipherCtx shell(EVP_CIPHER_CTX_new());
    if (shell && EVP_CipherInit_ex(shell.get(), chacha20_poly1305(), nullptr, key.bytes().data(), nonce.data(),
                                   seal ? 1 : 0) == 1) {
      ctx_ = shell.get();
    } else if (shell) {
      EVP_CIPHER_CTX_reset(shell.get());
    }
  }
  LoadedCipher(const LoadedCipher&) = delete;
  LoadedCipher& operator=(const LoadedCipher&) = delete;
  ~LoadedCipher() {
    // Only a loaded context needs resetting here; the failure path already reset it in the
    // constructor.
    if (ctx_ != nullptr) EVP_CIPHER_CTX_reset(ctx_);
  }

  EVP_CIPHER_CTX* get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Feeds associated data through an update with a null output buffer, which is how EVP takes AAD,
// so it has to run before transform. An empty view is skipped, and sizes above INT_MAX are refused
// because EVP lengths are int.
bool add_aad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  if (aad.empty()) return true;
  if (aad.size() > INT_MAX) return false;
  int len = 0;
  return EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
}

// Encrypts or decrypts in place, with the direction fixed at init. The stream cipher returns every
// byte from a single update, so len must equal the input size.
bool transform(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> text) {
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  int len = 0;
  return EVP_CipherUpdate(ctx, text.data(), &len, text.data(), static_cast<int>(text.size())) == 1 &&
         static_cast<std::size_t>(len) == text.size();
}

// ChaCha20-Poly1305 buffers nothing, so Final must emit zero bytes. When opening, Final is the
// step that checks the expected tag and fails on a mismatch. The one-byte buffer only gives Final
// a valid output pointer.
bool finish(EVP_CIPHER_CTX* ctx) {
  std::uint8_t none[1];
  int len = 0;
  return EVP_CipherFinal_ex(ctx, none, &len) == 1 && len == 0;
}

}  // namespace

std::error_code fill_os_random(std::span<std::uint8_t> out) noexcept {
  // getentropy hands out at most 256 bytes per call.
  while (!out.empty()) {
    // Example: a 1000-byte request is filled by calls of 256, 256, 256 and 232 bytes.
    const std::size_t n = out.size() < 256 ? out.size() : 256;
    // errno carries getentropy's reason; chunks already filled stay in out.
    if (getentropy(out.data(), n) != 0) return {errno, std::generic_category()};
    out = out.subspan(n);
  }
  return {};
}

std::error_code draw_nonce(Nonce& out) noexcept {
  // One pool per thread, so drawing a nonce needs no lock.
  thread_local NoncePool pool;
  return pool.take(out);
}

SessionKey SessionKey::from_bytes(std::span<const std::uint8_t, KEY_LEN> bytes) noexcept {
  SessionKey key;
  std::memcpy(key.bytes_.data(), bytes.data(), KEY_LEN);
  return key;
}

SessionKey::SessionKey(const SessionKey& other) noexcept : bytes_(other.bytes_) {}

SessionKey& SessionKey::operator=(const SessionKey& other) noexcept {
  bytes_ = other.bytes_;
  return *this;
}

// The moved-from key is wiped, so only one object holds the secret after a move.
SessionKey::SessionKey(SessionKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

SessionKey& SessionKey::operator=(SessionKey&& other) noexcept {
  // Self-move is skipped; otherwise the wipe would erase the only copy.
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_);
  }
  return *this;
}

SessionKey::~SessionKey() { wipe(bytes_); }

std::array<std::uint8_t, 32> hkdf_sha256_extract(ByteView salt, ByteView ikm) {
  std::array<std::uint8_t, 32> prk{};
  unsigned int len = 0;
  // HKDF-Extract is HMAC(salt, IKM); an empty salt means 32 zero bytes.
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  ByteView key = salt.empty() ? ByteView(kZeroSalt) : salt;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), ikm.data(), ikm.size(), prk.data(), &len);
  return prk;
}

void hkdf_sha256_expand(ByteView prk, ByteView info, std::span<std::uint8_t> okm) {
  // The KDF is fetched on every call, unlike the cipher, which is fetched once.
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  // Expand-only mode takes prk as the HKDF key as it is, so the caller must pass an already
  // extracted PRK.
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  // A writable array because OSSL_PARAM_construct_utf8_string takes char*; a size of 0 makes
  // OpenSSL take the string length.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(prk.data()), prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Within 255 * 32 bytes the expansion cannot fail; should the library be
  // unusable the output stays zero, which every peer rejects at the first tag.
  if (!ctx || EVP_KDF_derive(ctx.get(), okm.data(), okm.size(), params) != 1) {
    OPENSSL_cleanse(okm.data(), okm.size());
  }
}

std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView message) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int len = 0;
  static constexpr std::uint8_t kNoKey = 0;  // HMAC wants a pointer even for an empty key
  const std::uint8_t* key_data = key.empty() ? &kNoKey : key.data();
  HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &len);
  return mac;
}

SessionKey derive_session_key(ByteView shared_secret, ByteView key_bytes) {
  // The IKM is shared_secret followed by key_bytes. An empty key_bytes leaves the shared secret
  // alone, which a test checks against a hand-built HKDF.
  Bytes ikm(shared_secret.size() + key_bytes.size());
  std::memcpy(ikm.data(), shared_secret.data(), shared_secret.size());
  // The copy is skipped for an empty view, whose data pointer may be null.
  if (!key_bytes.empty()) std::memcpy(ikm.data() + shared_secret.size(), key_bytes.data(), key_bytes.size());
  auto prk = hkdf_sha256_extract(as_bytes(SESSION_SALT), ikm);
  // IKM and PRK are wiped right after use, since either one determines the key.
  wipe(ikm);
  SessionKey key;
  // Writes the KEY_LEN output bytes straight into the key's own storage, so no temporary holds the
  // result.
  hkdf_sha256_expand(prk, as_bytes(SESSION_INFO), key.bytes_);
  wipe(prk);
  return key;
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  // Lengths are compared openly and only the contents in constant time. Two empty views compare
  // equal without calling CRYPTO_memcmp.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Every open failure, a wrong tag included, gets this one message, so callers cannot tell which
// check failed.
QuillvaneError decrypt_failure() {
  return QuillvaneError::crypto("解密失败（可能数据被篡改）: " + std::string(AEAD_FAILURE_TEXT));
}

CoreStatus seal_in_place(const SessionKey& key, const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad,
                         Tag& tag_out) {
  // The key stays loaded only while ctx lives; its destructor resets the context on both return
  // paths.
  const LoadedCipher ctx(key, nonce, true);
  // The order is fixed: AAD, then text, then Final. The tag can be read only after Final.
  if (!ctx || !add_aad(ctx.get(), aad) || !transform(ctx.get(), text) || !finish(ctx.get()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, TAG_LEN, tag_out.data()) != 1) {
    return aead_failure();
  }
  return {};
}

CoreStatus open_in_place(const SessionKey& key, const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad,
                         const Tag& tag) {
  const LoadedCipher ctx(key, nonce, false);
  // EVP_CTRL_AEAD_SET_TAG takes a non-const pointer, so the tag is copied first.
  Tag expected = tag;
  // The tag must be set before Final, because Final compares it with the computed tag.
  if (!ctx || !add_aad(ctx.get(), aad) || !transform(ctx.get(), text) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, TAG_LEN, expected.data()) != 1 || !finish(ctx.get())) {
    // Bytes that were decrypted but not authenticated are cleared before returning.
    OPENSSL_cleanse(text.data(), text.size());
    return decrypt_failure();
  }
  return {};
}

void AeadContext::CtxFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

// The key is loaded without a nonce; each seal or open call supplies its own. The error kind on
// failure matches the direction.
CoreResult<AeadContext> AeadContext::create(const SessionKey& key, Direction direction) {
  const bool seal = direction == Direction::Seal;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), chacha20_poly1305(), nullptr, key.bytes().data(), nullptr,
                                seal ? 1 : 0) != 1) {
    return seal ? aead_failure() : decrypt_failure();
  }
  // release passes ownership to AeadContext, which frees the context through CtxFree.
  return AeadContext(ctx.release(), direction);
}

// Fails at once if the context was created for opening; open likewise refuses a sealing context.
CoreStatus AeadContext::seal(const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad, Tag& tag_out) {
  EVP_CIPHER_CTX* ctx = ctx_.get();
  // A new nonce restarts the cipher and the Poly1305 state; the key stays.
  if (direction_ != Direction::Seal || EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1 ||
      !add_aad(ctx, aad) || !transform(ctx, text) || !finish(ctx) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, TAG_LEN, tag_out.data()) != 1) {
    return aead_failure();
  }
  return {};
}

CoreStatus AeadContext::open(const Nonce& nonce, std::span<std::uint8_t> text, ByteView aad, const Tag& tag) {
  EVP_CIPHER_CTX* ctx = ctx_.get();
  Tag expected = tag;
  // A failed open leaves the context usable, because the next call re-inits it with its own nonce
  // and this restarts the cipher state.
  if (direction_ != Direction::Open || EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) != 1 ||
      !add_aad(ctx, aad) || !transform(ctx, text) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, TAG_LEN, expected.data()) != 1 || !finish(ctx)) {
    OPENSSL_cleanse(text.data(), text.size());
    return decrypt_failure();
  }
  return {};
}

CoreResult<Bytes> encrypt(const SessionKey& key, const Nonce& nonce, ByteView plaintext, ByteView aad) {
  // The output is the ciphertext followed by the tag; a 114-byte plaintext gives 130 bytes.
  Bytes sealed(plaintext.size() + TAG_LEN);
  if (!plaintext.empty()) std::memcpy(sealed.data(), plaintext.data(), plaintext.size());
  Tag tag{};
  // Only the plaintext-sized prefix is sealed in place; the last TAG_LEN bytes receive the tag
  // afterwards.
  auto text = std::span(sealed).first(plaintext.size());
  if (auto st = seal_in_place(key, nonce, text, aad, tag); !st) return st.error();
  std::memcpy(sealed.data() + plaintext.size(), tag.data(), TAG_LEN);
  return sealed;
}

CoreResult<Bytes> decrypt(const SessionKey& key, const Nonce& nonce, ByteView sealed, ByteView aad) {
  // An input shorter than a tag fails with the same error as a wrong tag.
  if (sealed.size() < TAG_LEN) return decrypt_failure();
  const std::size_t text_len = sealed.size() - TAG_LEN;
  // The ciphertext is copied, so the caller's buffer stays untouched and a failure wipes only the
  // copy.
  Bytes plaintext(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(text_len));
  Tag tag{};
  std::memcpy(tag.data(), sealed.data() + text_len, TAG_LEN);
  if (auto st = open_in_place(key, nonce, plaintext, aad, tag); !st) return st.error();
  return plaintext;
}

}  // namespace quillvane::core
