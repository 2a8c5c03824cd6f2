/*
 * Tests the two steps that turn an IP assignment payload into tunnel addresses.
 * parse_ip_assignment first checks that the bytes are valid UTF-8, then splits the text once at
 * its first slash without trimming anything. check_ipv4_addresses separately requires each part to
 * be a dotted-decimal IPv4 address, so text that parses can still be refused there. Errors are
 * compared as chains: the outer message first, then its cause.
 */
#include "relay/ip_assignment.hpp"

#include <gtest/gtest.h>

namespace quillvane::engine {
namespace {

// Copies the text's bytes as they are, with no terminator.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(IpAssignment, SplitsOnceAtTheFirstSlash) {
  struct Case {
    const char* text;
    const char* local;
    const char* peer;
  };
  for (const auto& c : {Case{"10.8.0.2/10.8.0.1", "10.8.0.2", "10.8.0.1"},
                        Case{"10.8.0.2/10.8.0.1/x", "10.8.0.2", "10.8.0.1/x"},
                        Case{" 10.8.0.2/10.8.0.1 ", " 10.8.0.2", "10.8.0.1 "}, Case{"/", "", ""}}) {
    auto result = parse_ip_assignment(bytes(c.text));
    ASSERT_TRUE(result.ok()) << c.text;
    EXPECT_EQ(result->local, c.local);
    EXPECT_EQ(result->peer, c.peer);
  }
}

TEST(IpAssignment, TextWithoutSlashIsAFormatError) {
  auto result = parse_ip_assignment(bytes("10.8.0.2"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().chain(), std::vector<std::string>{"IP 分配包格式错误: 10.8.0.2"});
}

TEST(IpAssignment, NonUtf8IsAnEncodingErrorNamingTheBadSequence) {
  struct Case {
    std::vector<std::uint8_t> payload;
    const char* cause;
  };
  // Each cause gives the length of the bad sequence and its starting byte index. 0xE4 0xB8
  // followed by '/' is an invalid 2-byte sequence at index 1, while the same two bytes at the end
  // are reported as incomplete. Overlong, surrogate and above-maximum encodings are all refused at
  // their lead byte.
  const std::vector<Case> cases = {
      {{'1', '/', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 2"},
      {{'1', 0xC0, 0x80, '/'}, "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {{'a', 0xE4, 0xB8, '/'}, "invalid utf-8 sequence of 2 bytes from index 1"},
      {{'a', '/', 0xE4, 0xB8}, "incomplete utf-8 byte sequence from index 2"},
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
  };
  for (const auto& c : cases) {
    auto result = parse_ip_assignment(c.payload);
    ASSERT_FALSE(result.ok()) << c.cause;
    EXPECT_EQ(result.error().chain(), (std::vector<std::string>{"IP 分配包编码错误", c.cause}));
  }
  // Valid multibyte UTF-8 on both sides of a slash parses, even though it is no address.
  EXPECT_TRUE(parse_ip_assignment(bytes("本端/对端")).ok());
}

TEST(IpAssignment, OnlyDottedDecimalIpv4PartsPass) {
  EXPECT_TRUE(check_ipv4_addresses({"10.8.0.2", "10.8.0.1"}).ok());
  // Each pair fails for one reason: trailing text, a leading space, IPv6, three octets, an octet
  // above 255, or an empty part. The message quotes both parts joined by a slash.
  for (const auto& bad : {TunnelAddresses{"10.8.0.2", "10.8.0.1/x"}, TunnelAddresses{" 10.8.0.2", "10.8.0.1"},
                          TunnelAddresses{"10.8.0.2", "fe80::1"}, TunnelAddresses{"10.8.0", "10.8.0.1"},
                          TunnelAddresses{"10.8.0.256", "10.8.0.1"}, TunnelAddresses{"", "10.8.0.1"}}) {
    auto status = check_ipv4_addresses(bad);
    ASSERT_FALSE(status.ok()) << bad.local << "/" << bad.peer;
    EXPECT_EQ(status.error().message(), "IP 分配包地址无效: " + bad.local + "/" + bad.peer);
  }
}

}  // namespace
}  // namespace quillvane::engine
