/*
 * Checks the TLS client helpers: how a configured name becomes the name sent as server name
 * indication (none for IP literals, an error for bad names), the DNS name length limits, the
 * ordered scheme codes and traits of NoVerifier, and the protocol range and verify mode of the
 * client context. The SNI cases run as one parameterised test over a table of inputs, acceptance
 * and the expected name.
 */
#include "tls/tls_client.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/ssl/context.hpp>

namespace quillvane::engine {
namespace {

// One row of the SNI table, printed with `<<` on failure through its input name.
struct SniCase {
  const char* sni;
  // False means server_name_indication returns an error whose chain is the single message checked
  // in the test.
  bool accepted;
  const char* sent;  // nullptr: no server name indication
};

class SniRules : public ::testing::TestWithParam<SniCase> {};

TEST_P(SniRules, TurnsTheConfiguredNameIntoServerNameIndication) {
  const auto& c = GetParam();
  // The result is a success-or-error value; on success it holds an optional name, empty when no
  // SNI is to be sent.
  auto result = server_name_indication(c.sni);
  ASSERT_EQ(result.ok(), c.accepted) << c.sni;
  if (!c.accepted) {
    EXPECT_EQ(result.error().chain(), std::vector<std::string>{"无效的 SNI: invalid dns name"});
    return;
  }
  // Accepted IPv4 and unbracketed IPv6 literals take this branch: accepted, but nothing sent.
  if (c.sent == nullptr) {
    EXPECT_FALSE(result->has_value()) << c.sni;
  } else {
    ASSERT_TRUE(result->has_value()) << c.sni;
    EXPECT_EQ(**result, c.sent);
  }
}

// A trailing dot is dropped ("example.com." sends "example.com"), and underscores and "xn--"
// labels pass. Bracketed IPv6, "host:443", empty labels, leading or trailing hyphens, "1.2.3" and
// the empty string are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, SniRules,
    ::testing::Values(SniCase{"www.example.com", true, "www.example.com"},
                      SniCase{"node-1.quillvane.test", true, "node-1.quillvane.test"},
                      SniCase{"localhost", true, "localhost"},
                      SniCase{"_srv.example.com", true, "_srv.example.com"},
                      SniCase{"example.com.", true, "example.com"},
                      SniCase{"127.0.0.1", true, nullptr}, SniCase{"203.0.113.7", true, nullptr},
                      SniCase{"::1", true, nullptr}, SniCase{"2001:db8::1", true, nullptr},
                      SniCase{"bad name!", false, nullptr}, SniCase{"", false, nullptr},
                      SniCase{"-lead.example", false, nullptr}, SniCase{"trail-.example", false, nullptr},
                      SniCase{"a..b", false, nullptr}, SniCase{"1.2.3", false, nullptr},
                      SniCase{"[::1]", false, nullptr}, SniCase{"host:443", false, nullptr},
                      SniCase{"xn--bcher-kva.example", true, "xn--bcher-kva.example"}));

TEST(DnsName, LengthLimits) {
  const std::string label63(63, 'a');
  // A 63-character label passes and a 64-character one fails.
  EXPECT_TRUE(is_valid_dns_name(label63 + ".com"));
  EXPECT_FALSE(is_valid_dns_name(label63 + "a.com"));
  std::string long_name;
  while (long_name.size() < 251) long_name += "abcdefghi.";
  long_name += "com";
  EXPECT_FALSE(is_valid_dns_name(long_name));
}

TEST(NoVerifier, OffersTheNineSchemesInOrder) {
  const auto schemes = NoVerifier::supported_schemes();
  // Compared index by index, so the order counts as well as the set.
  const std::uint16_t expected[] = {0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0804, 0x0805, 0x0806, 0x0807};
  ASSERT_EQ(schemes.size(), std::size(expected));
  for (std::size_t i = 0; i < schemes.size(); ++i) EXPECT_EQ(schemes[i].code, expected[i]) << i;
  EXPECT_EQ(NoVerifier::name(), "NoVerifier");
  EXPECT_FALSE(NoVerifier::requires_raw_public_keys());
}

TEST(TlsClientConfig, TlsTwelveToThirteenAcceptingAnyCertificate) {
  auto config = make_tls_client_config();
  ASSERT_TRUE(config.ok());
  SSL_CTX* ctx = (*config)->native_handle();
  // The context allows TLS 1.2 through 1.3 and does not verify the peer certificate.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
}

}  // namespace
}  // namespace quillvane::engine
