/*
 * Checks X25519Secret against fixed test vectors: raw scalar multiplication, its iterated form,
 * key agreement from both sides, fresh key generation, and an error for an unusable peer key.
 * agree takes the secret as an rvalue, so each test moves a secret in after reading its public
 * key. Failed agreements come back as error values.
 */
#include "quillvane/core/x25519.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

namespace quillvane::core {
namespace {

using test::array_from_hex;
using test::to_hex;

// Returns the display text on failure, so a mismatch shows the error in the assertion output
// instead of aborting.
std::string scalar_mult(std::string_view scalar, std::string_view u) {
  auto secret = X25519Secret::from_bytes(array_from_hex<32>(scalar));
  auto shared = std::move(secret).agree(array_from_hex<32>(u));
  if (!shared.ok()) return shared.error().display();
  return to_hex(shared->bytes());
}

// RFC 7748 section 5.2: the two single vectors.
TEST(X25519, Rfc7748Section52Vectors) {
  EXPECT_EQ(scalar_mult("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                        "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  EXPECT_EQ(scalar_mult("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                        "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

// RFC 7748 section 5.2: k = u = 9, then k <- X25519(k, u), u <- old k.
TEST(X25519, Rfc7748Section52Iterated) {
  std::string k = "0900000000000000000000000000000000000000000000000000000000000000";
  std::string u = k;
  // Each round feeds the previous scalar back in as u, so one wrong round spoils every later
  // value; round 1 and round 1000 are checked.
  for (int i = 1; i <= 1000; ++i) {
    std::string next = scalar_mult(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(k, "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(k, "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748Section61DiffieHellman) {
  const auto alice = array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = array_from_hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_secret = X25519Secret::from_bytes(alice);
  auto bob_secret = X25519Secret::from_bytes(bob);
  // Public keys are taken before the secrets are moved into agree.
  auto alice_pub = alice_secret.public_key();
  auto bob_pub = bob_secret.public_key();
  ASSERT_TRUE(alice_pub.ok() && bob_pub.ok());
  EXPECT_EQ(to_hex(*alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

  // Each side combines its own secret with the other's public key, and both must yield the same
  // shared value.
  auto k1 = std::move(alice_secret).agree(*bob_pub);
  auto k2 = std::move(bob_secret).agree(*alice_pub);
  ASSERT_TRUE(k1.ok() && k2.ok());
  const std::string expected = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(k1->bytes()), expected);
  EXPECT_EQ(to_hex(k2->bytes()), expected);
}

TEST(X25519, FreshSecretsDiffer) {
  auto a = X25519Secret::generate();
  auto b = X25519Secret::generate();
  ASSERT_TRUE(a.ok() && b.ok());
  // Two generated secrets yield different public keys, so generate does not repeat its output.
  EXPECT_NE(to_hex(*a->public_key()), to_hex(*b->public_key()));
}

TEST(X25519, SmallOrderPeerKeyIsAnErrorValue) {
  auto secret = X25519Secret::generate();
  ASSERT_TRUE(secret.ok());
  auto shared = std::move(*secret).agree(X25519PublicKey{});  // u = 0: all-zero result
  ASSERT_FALSE(shared.ok());
  // The failure carries the handshake variant's display prefix, so callers see it as a handshake
  // failure.
  EXPECT_EQ(shared.error().display(), "握手失败: X25519 密钥协商失败");
}

}  // namespace
}  // namespace quillvane::core
