/*
 * Checks the crypto layer against published known-answer vectors for ChaCha20-Poly1305,
 * HKDF-SHA256 and HMAC-SHA256. It also pins the behaviour on tampered and short input, context
 * reuse, session key derivation, key wiping and OS randomness. Every failed open is expected to
 * give the same display text and to leave zeros where the plaintext would have been.
 */
#include "quillvane/core/crypto.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace quillvane::core {
namespace {

using test::array_from_hex;
using test::bytes_of;
using test::from_hex;
using test::to_hex;

SessionKey key_from_hex(std::string_view hex) {
  const auto bytes = array_from_hex<KEY_LEN>(hex);
  return SessionKey::from_bytes(bytes);
}

// The display text of decrypt_failure: the Crypto prefix, its own text, then the AEAD failure
// text. Every open failure must match it.
const std::string kDecryptFailure = "加密错误: 解密失败（可能数据被篡改）: aead error";

// RFC 8439 section 2.8.2.
struct Rfc8439 {
  SessionKey key = key_from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Nonce nonce = array_from_hex<NONCE_LEN>("070000004041424344454647");
  Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  Bytes plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  // 114 ciphertext bytes, one for each plaintext byte, followed by the 16-byte tag.
  Bytes sealed = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
};

TEST(Aead, Rfc8439Section282Seal) {
  Rfc8439 v;
  auto sealed = encrypt(v.key, v.nonce, v.plaintext, v.aad);
  ASSERT_TRUE(sealed.ok()) << sealed.error().display();
  EXPECT_EQ(to_hex(*sealed), to_hex(v.sealed));
}

TEST(Aead, Rfc8439Section282Open) {
  Rfc8439 v;
  auto opened = decrypt(v.key, v.nonce, v.sealed, v.aad);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(*opened, v.plaintext);
}

TEST(Aead, EmptyPlaintextIsJustTheTag) {
  Rfc8439 v;
  auto sealed = encrypt(v.key, v.nonce, {}, v.aad);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), TAG_LEN);
  auto opened = decrypt(v.key, v.nonce, *sealed, v.aad);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

TEST(Aead, AnyFlippedBitFailsTheOpen) {
  Rfc8439 v;
  enum class Where { Ciphertext, Tag, Nonce, Aad };
  // One flipped bit in each input the tag covers; each case must fail in the same way.
  for (Where where : {Where::Ciphertext, Where::Tag, Where::Nonce, Where::Aad}) {
    Bytes sealed = v.sealed;
    Nonce nonce = v.nonce;
    Bytes aad = v.aad;
    switch (where) {
      case Where::Ciphertext: sealed[3] ^= 0x01; break;
      case Where::Tag: sealed.back() ^= 0x80; break;
      case Where::Nonce: nonce[11] ^= 0x10; break;
      case Where::Aad: aad[0] ^= 0x04; break;
    }
    auto opened = decrypt(v.key, nonce, sealed, aad);
    ASSERT_FALSE(opened.ok()) << static_cast<int>(where);
    EXPECT_EQ(opened.error().kind(), QuillvaneError::Kind::Crypto);
    EXPECT_EQ(opened.error().display(), kDecryptFailure);
  }
}

TEST(Aead, InputShorterThanTheTagFails) {
  Rfc8439 v;
  // Every length from 0 to TAG_LEN - 1 is refused by the size check before any cipher work.
  for (std::size_t len = 0; len < TAG_LEN; ++len) {
    auto opened = decrypt(v.key, v.nonce, ByteView(v.sealed).first(len), v.aad);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().display(), kDecryptFailure);
  }
}

TEST(Aead, FailedOpenInPlaceLeavesNoPlaintext) {
  Rfc8439 v;
  Bytes text(v.sealed.begin(), v.sealed.end() - TAG_LEN);
  // An all-zero tag does not match, so the open fails after the text was already decrypted, and
  // the text must then be zeros.
  Tag tag{};  // wrong tag
  ASSERT_FALSE(open_in_place(v.key, v.nonce, text, v.aad, tag).ok());
  EXPECT_EQ(text, Bytes(text.size(), 0));
}

TEST(AeadContext, KeyLoadedOnceSealsAndOpensMessageAfterMessage) {
  Rfc8439 v;
  auto sealer = AeadContext::create(v.key, AeadContext::Direction::Seal);
  auto opener = AeadContext::create(v.key, AeadContext::Direction::Open);
  ASSERT_TRUE(sealer.ok() && opener.ok());
  for (int round = 0; round < 3; ++round) {  // the RFC vector every time: no state carries over
    Bytes text = v.plaintext;
    Tag tag{};
    // The same nonce is reused only so the result can be compared with the fixed vector each
    // round.
    ASSERT_TRUE(sealer->seal(v.nonce, text, v.aad, tag).ok());
    text.insert(text.end(), tag.begin(), tag.end());
    EXPECT_EQ(to_hex(text), to_hex(v.sealed));
  }

  Nonce other_nonce = v.nonce;
  other_nonce[0] ^= 1;
  Bytes text(v.sealed.begin(), v.sealed.end() - TAG_LEN);
  Tag tag{};
  std::memcpy(tag.data(), v.sealed.data() + text.size(), TAG_LEN);
  auto failed = opener->open(other_nonce, text, v.aad, tag);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), kDecryptFailure);
  EXPECT_EQ(text, Bytes(text.size(), 0));  // nothing unauthenticated left behind

  text.assign(v.sealed.begin(), v.sealed.end() - TAG_LEN);  // a failure leaves the context usable
  ASSERT_TRUE(opener->open(v.nonce, text, v.aad, tag).ok());
  EXPECT_EQ(text, v.plaintext);
}

// RFC 5869 appendix A.1, test case 1.
TEST(Hkdf, Rfc5869TestCase1) {
  const auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = from_hex("000102030405060708090a0b0c");
  const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  const auto prk = hkdf_sha256_extract(salt, ikm);
  EXPECT_EQ(to_hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes take two HMAC blocks, 32 plus 10, so the expansion runs past its first block.
  Bytes okm(42);
  hkdf_sha256_expand(prk, info, okm);
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// RFC 4231 section 4.2 and 4.3.
TEST(Hmac, Rfc4231TestCases1And2) {
  EXPECT_EQ(to_hex(hmac_sha256(from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), bytes_of("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(to_hex(hmac_sha256(bytes_of("Jefe"), bytes_of("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(SessionKeyDerivation, EmptyKeyBytesUseTheSharedSecretAlone) {
  const auto shared = from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // HKDF by its definition: PRK = HMAC(salt, IKM), OKM = HMAC(PRK, info || 0x01).
  const auto prk = hmac_sha256(as_bytes(SESSION_SALT), shared);
  Bytes t1_input = bytes_of(SESSION_INFO);
  t1_input.push_back(0x01);
  // KEY_LEN fits in one SHA-256 output, so T(1) alone is the whole key.
  const auto expected = hmac_sha256(prk, t1_input);

  const SessionKey key = derive_session_key(shared, {});
  EXPECT_EQ(to_hex(key.bytes()), to_hex(expected));
}

TEST(SessionKeyDerivation, DeterministicAndSensitiveToEveryInputByte) {
  const auto shared = from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  const auto psk = bytes_of("pre-shared key");
  const std::string base = to_hex(derive_session_key(shared, psk).bytes());
  EXPECT_EQ(to_hex(derive_session_key(shared, psk).bytes()), base);

  auto other_shared = shared;
  other_shared[31] ^= 1;
  EXPECT_NE(to_hex(derive_session_key(other_shared, psk).bytes()), base);
  auto other_psk = psk;
  other_psk[0] ^= 1;
  EXPECT_NE(to_hex(derive_session_key(shared, other_psk).bytes()), base);
  // Empty key bytes must not derive the same key as the pre-shared key does.
  EXPECT_NE(to_hex(derive_session_key(shared, {}).bytes()), base);
}

TEST(SessionKeyMemory, EveryReleaseLeavesZeros) {
  const auto raw = array_from_hex<KEY_LEN>("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
  const SessionKey original = SessionKey::from_bytes(raw);
  // Raw storage lets the test read the key's bytes after its destructor has run; the first KEY_LEN
  // bytes of storage are read as the key's array.
  alignas(SessionKey) unsigned char storage[sizeof(SessionKey)];

  auto* copy = new (storage) SessionKey(original);  // a copy, as each relay task holds
  EXPECT_EQ(std::memcmp(copy->bytes().data(), raw.data(), KEY_LEN), 0);
  copy->~SessionKey();
  EXPECT_EQ(Bytes(storage, storage + KEY_LEN), Bytes(KEY_LEN, 0));

  SessionKey source = original;
  auto* moved = new (storage) SessionKey(std::move(source));
  // A moved-from key must be all zeros.
  EXPECT_EQ(Bytes(source.bytes().begin(), source.bytes().end()), Bytes(KEY_LEN, 0));  // NOLINT: checked on purpose
  moved->~SessionKey();
  EXPECT_EQ(Bytes(storage, storage + KEY_LEN), Bytes(KEY_LEN, 0));
}

TEST(OsRandom, FillsLargeBuffersAndDiffers) {
  // Each 1000-byte fill takes four getentropy calls; two equal outputs would mean the source
  // repeated itself.
  Bytes a(1000), b(1000);
  ASSERT_FALSE(fill_os_random(a));
  ASSERT_FALSE(fill_os_random(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quillvane::core
