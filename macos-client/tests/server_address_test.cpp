/*
 * Covers parse_socket_address, which accepts only an IPv4 literal with a port or a bracketed IPv6
 * literal with a port. It also covers split_host_port, which splits at the last colon and has
 * separate errors for a missing or a bad port, and resolve_node_address, which goes through the
 * system resolver.
 */
#include "tls/server_address.hpp"

#include <gtest/gtest.h>

namespace quillvane::engine {
namespace {

TEST(ServerAddress, IpLiteralsAreTakenAsTheyAre) {
  auto v4 = parse_socket_address("203.0.113.7:443");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address().to_string(), "203.0.113.7");
  EXPECT_EQ(v4->port(), 443);
  auto v6 = parse_socket_address("[2001:db8::1]:8443");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->address().is_v6());
  EXPECT_EQ(v6->port(), 8443);
}

// Names, a missing, empty, negative, non-numeric or out-of-range port, unbracketed IPv6 and
// bracketed IPv4 all give no address.
TEST(ServerAddress, EverythingElseNeedsALookup) {
  for (const char* text : {"node.example:443", "203.0.113.7", "2001:db8::1:443", "[203.0.113.7]:443",
                           "203.0.113.7:65536", "203.0.113.7:", "203.0.113.7:-1", "203.0.113.7:44x"}) {
    EXPECT_FALSE(parse_socket_address(text)) << text;
  }
}

// No colon gives the socket-address error. A service name or 70000 gives the port error.
TEST(ServerAddress, HostAndPortSplitAtTheLastColon) {
  auto query = split_host_port("node.example:443");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->host, "node.example");
  EXPECT_EQ(query->port, 443);
  EXPECT_EQ(split_host_port("node.example").error().message(), "invalid socket address");
  EXPECT_EQ(split_host_port("node.example:https").error().message(), "invalid port value");
  EXPECT_EQ(split_host_port("node.example:70000").error().message(), "invalid port value");
}

// Found in /etc/hosts: no query leaves the machine. (An unknown name is
// tested inside a namespace, where the resolver cannot reach anything.)
TEST(ServerAddress, LocalhostResolvesThroughTheSystemResolver) {
  // localhost may map to more than one family, but every endpoint returned must be loopback and
  // keep port 4433.
  auto endpoints = resolve_node_address("localhost:4433");
  ASSERT_TRUE(endpoints.ok()) << endpoints.error().message();
  ASSERT_FALSE(endpoints->empty());
  for (const auto& endpoint : *endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback());
    EXPECT_EQ(endpoint.port(), 4433);
  }
}

}  // namespace
}  // namespace quillvane::engine
