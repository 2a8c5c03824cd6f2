// The route stand-in's contract, run for real inside private network and
// mount namespaces: each row is one invocation with the exact standard
// output, standard error and exit status the engine and the app rely on.
#include "child_process.hpp"
#include "quillvane/testing/private_host.hpp"

#include <quillvane/testing/netns.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kUsage = "usage: route [-dnqtv] command [[modifiers] args]\n";

// One invocation: its arguments, then the expected standard output, standard error and exit
// status.
struct Row {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

// A failing ip command is recorded as a test failure but its output is still returned, so the test
// goes on.
std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = quillvane::testing::run_command(argv);
  EXPECT_TRUE(r.ok()) << r.output;
  return r.output;
}

// A refused change: the macOS tool's two lines and status 1.
Row refused(std::vector<std::string> args, const std::string& what, const std::string& reason) {
  return {std::move(args), what + ": " + reason + "\n", "route: writing to routing socket: " + reason + "\n", 1};
}

// The caller passes the gateway and interface lines ready-made, each with its newline, or only the
// lines the route has.
std::string get_default_output(const std::string& gateway_and_interface) {
  return "   route to: default\n"
         "destination: default\n"
         "       mask: default\n" +
         gateway_and_interface +
         "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n"
         " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
         "       0         0         0         0         0         0      1500         0\n";
}

// Two veth pairs: "uplink0" holds the default route through 10.77.0.1,
// "tunnel0" stands in for the tunnel interface, "uplink1" (10.78.0.2/24) is a
// second way out for multipath default routes.
class RouteStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_WITHOUT_PRIVATE_HOST();
    // The links and addresses persist across tests in the process, and adding the veth pairs a
    // second time would fail, so they are made once.
    static bool network_made = false;
    if (!network_made) {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "uplink0", "type", "veth", "peer", "name", "tunnel0"});
      ip({"link", "add", "uplink1", "type", "veth", "peer", "name", "peer1"});
      for (const char* dev : {"uplink0", "tunnel0", "uplink1", "peer1"}) ip({"link", "set", dev, "up"});
      ip({"addr", "add", "10.77.0.2/24", "dev", "uplink0"});
      ip({"addr", "add", "10.78.0.2/24", "dev", "uplink1"});
      network_made = true;
    }
    // "replace" restores the single-gateway default whether an earlier test made it multipath,
    // interface-only or deleted it.
    ip({"route", "replace", "default", "via", "10.77.0.1", "dev", "uplink0"});
    // Each test compares against this snapshot at its end, so every change a row makes must be
    // undone by a later row.
    before_ = routes();
  }

  // Both families are listed because some rows add and delete IPv6 routes.
  static std::string routes() { return ip({"-4", "route", "show"}) + ip({"-6", "route", "show"}); }

  // Runs the rows in order, with an empty environment: the stand-in must
  // need nothing from it.
  static void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // The empty third argument is the environment.
      const auto r = quillvane::testing::run_child(QV_ROUTE_STAND_IN, row.args, {});
      std::string shown;
      // Each argument is quoted so that empty arguments show in a failure message.
      for (const auto& a : row.args) shown += " '" + a + "'";
      EXPECT_EQ(r.out, row.out) << "route" << shown;
      EXPECT_EQ(r.err, row.err) << "route" << shown;
      EXPECT_EQ(r.status, row.status) << "route" << shown;
    }
  }

  std::string before_;
};

TEST_F(RouteStandInTest, HostAndNetRoutesThroughAGateway) {
  run_rows({
      {{"add", "203.0.113.7", "10.77.0.1"}, "add host 203.0.113.7: gateway 10.77.0.1\n", "", 0},
      {{"-n", "add", "-host", "203.0.113.8", "10.77.0.1"}, "add host 203.0.113.8: gateway 10.77.0.1\n", "", 0},
      {{"add", "-net", "198.18.0.0/15", "10.77.0.1"}, "add net 198.18.0.0: gateway 10.77.0.1\n", "", 0},
      {{"add", "-net", "10.0.0.0", "10.77.0.1"}, "add net 10.0.0.0: gateway 10.77.0.1\n", "", 0},
  });
  const std::string during = ip({"-4", "route", "show"});
  EXPECT_THAT(during, HasSubstr("203.0.113.7 via 10.77.0.1 dev uplink0"));
  EXPECT_THAT(during, HasSubstr("203.0.113.8 via 10.77.0.1 dev uplink0"));
  EXPECT_THAT(during, HasSubstr("198.18.0.0/15 via 10.77.0.1 dev uplink0"));
  EXPECT_THAT(during, HasSubstr("10.0.0.0 via 10.77.0.1 dev uplink0"));  // no length: a host-length prefix
  // Adding the same route again gives the kernel's "File exists". Deleting with a gateway the
  // route lacks finds no match, so the answer is "not in table".
  run_rows({
      refused({"add", "203.0.113.7", "10.77.0.1"}, "add host 203.0.113.7: gateway 10.77.0.1", "File exists"),
      refused({"delete", "-net", "198.18.0.0/15", "10.77.0.9"}, "delete net 198.18.0.0: gateway 10.77.0.9",
              "not in table"),
      {{"delete", "-net", "198.18.0.0/15", "10.77.0.1"}, "delete net 198.18.0.0: gateway 10.77.0.1\n", "", 0},
      {{"delete", "-net", "10.0.0.0"}, "delete net 10.0.0.0\n", "", 0},
      {{"delete", "203.0.113.7"}, "delete host 203.0.113.7\n", "", 0},
      {{"-n", "delete", "-host", "203.0.113.8"}, "delete host 203.0.113.8\n", "", 0},
  });
  EXPECT_EQ(routes(), before_);
}

TEST_F(RouteStandInTest, RoutesThroughAnInterface) {
  run_rows({
      {{"add", "-net", "0.0.0.0/1", "-interface", "tunnel0"}, "add net 0.0.0.0: gateway tunnel0\n", "", 0},
      {{"add", "-net", "128.0.0.0/1", "-interface", "tunnel0"}, "add net 128.0.0.0: gateway tunnel0\n", "", 0},
      {{"add", "-net", "2001:db8:1::/48", "-interface", "tunnel0"}, "add net 2001:db8:1::: gateway tunnel0\n", "", 0},
  });
  // The IPv4 routes through the interface get link scope from apply_change; the IPv6 route is
  // checked without it.
  EXPECT_THAT(ip({"-4", "route", "show"}), HasSubstr("0.0.0.0/1 dev tunnel0 scope link"));
  EXPECT_THAT(ip({"-4", "route", "show"}), HasSubstr("128.0.0.0/1 dev tunnel0 scope link"));
  EXPECT_THAT(ip({"-6", "route", "show"}), HasSubstr("2001:db8:1::/48 dev tunnel0"));
  // A delete naming uplink1 does not match the route through tunnel0. A delete naming no interface
  // matches any. The last row repeats a delete already done, so it gets "not in table".
  run_rows({
      refused({"delete", "-net", "0.0.0.0/1", "-interface", "uplink1"}, "delete net 0.0.0.0: gateway uplink1",
              "not in table"),
      {{"delete", "-net", "0.0.0.0/1", "-interface", "tunnel0"}, "delete net 0.0.0.0: gateway tunnel0\n", "", 0},
      {{"delete", "-net", "128.0.0.0/1"}, "delete net 128.0.0.0\n", "", 0},
      {{"delete", "-net", "2001:db8:1::/48", "-interface", "tunnel0"}, "delete net 2001:db8:1::: gateway tunnel0\n",
       "", 0},
      refused({"delete", "-net", "0.0.0.0/1", "-interface", "tunnel0"}, "delete net 0.0.0.0: gateway tunnel0",
              "not in table"),
  });
  EXPECT_EQ(routes(), before_);
}

TEST_F(RouteStandInTest, RefusedChanges) {
  run_rows({
      refused({"delete", "203.0.113.9"}, "delete host 203.0.113.9", "not in table"),
      refused({"delete", "-net", "2001:db8:9::/48"}, "delete net 2001:db8:9::", "not in table"),
      refused({"add", "-net", "10.99.0.0/16", "-interface", "nosuchif0"}, "add net 10.99.0.0: gateway nosuchif0",
              "not in table"),
      refused({"add", "-net", "10.99.0.0/16", "-interface", ""}, "add net 10.99.0.0: gateway ", "not in table"),
      refused({"add", "-net", "198.51.100.0/24", "192.0.2.99"}, "add net 198.51.100.0: gateway 192.0.2.99",
              "Network is unreachable"),
      refused({"add", "300.1.2.3", "10.77.0.1"}, "add host 300.1.2.3: gateway 10.77.0.1", "Invalid argument"),
      refused({"add", "-net", "10.0.0.0/33", "10.77.0.1"}, "add net 10.0.0.0: gateway 10.77.0.1", "Invalid argument"),
      refused({"add", "-net", "10.0.0.1/8", "10.77.0.1"}, "add net 10.0.0.1: gateway 10.77.0.1", "Invalid argument"),
      refused({"add", "-net", "10.0.0.0/8", "fe80::1"}, "add net 10.0.0.0: gateway fe80::1", "Invalid argument"),
      refused({"add", "-net", "10.0.0.0/8", "gateway.example"}, "add net 10.0.0.0: gateway gateway.example",
              "Invalid argument"),
      refused({"add", "-host", "2001:db8:2::1", "fe80::1"}, "add host 2001:db8:2::1: gateway fe80::1",
              "Invalid argument"),
  });
  EXPECT_EQ(routes(), before_);
}

// Every row must print nothing on standard output, the usage text on standard error, and exit with
// 64. Examples: add with no gateway or interface, an empty or dash-led operand, a missing
// interface name, and extra words.
TEST_F(RouteStandInTest, BadArguments) {
  const std::vector<std::vector<std::string>> misuses = {
      {},
      {"-n"},
      {"get"},
      {"-n", "get", "foo"},
      {"-n", "get", "default", "x"},
      {"get", "-n", "default"},
      {"frobnicate"},
      {"add"},
      {"add", "-net"},
      {"add", "203.0.113.7"},
      {"add", "-net", "-interface", "tunnel0"},
      {"add", "", "10.77.0.1"},
      {"add", "203.0.113.7", "10.77.0.1", "extra"},
      {"add", "203.0.113.7", "-x"},
      {"add", "203.0.113.7", ""},
      {"add", "-net", "10.0.0.0/8", "-interface"},
      {"add", "-net", "10.0.0.0/8", "-interface", "tunnel0", "extra"},
      {"delete", "-net", "10.0.0.0/8", "-interface"},
  };
  std::vector<Row> rows;
  // Rows of misuse all expect status 64 with the usage text on standard error and nothing on
  // standard output.
  for (const auto& args : misuses) rows.push_back({args, "", kUsage, 64});
  run_rows(rows);
  EXPECT_EQ(routes(), before_);
}

TEST_F(RouteStandInTest, GetDefaultWithOneNexthop) {
  // The single-path default route from SetUp reports its gateway and its output interface.
  run_rows({
      {{"-n", "get", "default"}, get_default_output("    gateway: 10.77.0.1\n  interface: uplink0\n"), "", 0},
  });
}

// Several nexthops: the first one is the gateway and the interface.
TEST_F(RouteStandInTest, GetDefaultWithSeveralNexthops) {
  // Two nexthops in the order given; the first one listed is the one reported.
  ip({"route", "replace", "default", "nexthop", "via", "10.77.0.1", "dev", "uplink0", "nexthop", "via", "10.78.0.1",
      "dev", "uplink1"});
  run_rows({
      {{"-n", "get", "default"}, get_default_output("    gateway: 10.77.0.1\n  interface: uplink0\n"), "", 0},
  });
  // With the order reversed, the answer follows, showing it is the first nexthop and not a fixed
  // choice.
  ip({"route", "replace", "default", "nexthop", "via", "10.78.0.1", "dev", "uplink1", "nexthop", "via", "10.77.0.1",
      "dev", "uplink0"});
  run_rows({
      {{"-n", "get", "default"}, get_default_output("    gateway: 10.78.0.1\n  interface: uplink1\n"), "", 0},
  });
}

// Without a gateway the engine stops with its own message; the tool only
// leaves the line out.
TEST_F(RouteStandInTest, GetDefaultThroughAnInterfaceOnly) {
  // A default route with no gateway prints the interface line alone.
  ip({"route", "replace", "default", "dev", "tunnel0"});
  run_rows({{{"-n", "get", "default"}, get_default_output("  interface: tunnel0\n"), "", 0}});
}

TEST_F(RouteStandInTest, GetDefaultWithoutADefaultRoute) {
  // With no default route, standard output stays empty and status is 1. SetUp restores the route
  // for the next test.
  ip({"route", "del", "default"});
  run_rows({{{"-n", "get", "default"}, "", "route: writing to routing socket: not in table\n", 1}});
}

}  // namespace
