// Server IP, default gateway, run_route and the route set-up and teardown,
// against a recording HostTools.
#include "host/routes.hpp"

#include "fake_host_tools.hpp"
#include "log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillvane::engine::routes {
namespace {

using testing::FakeHostTools;
using ::testing::ElementsAre;

using Args = std::vector<std::string>;

// Builds a NameLookup that ignores the name it gets, counts each call through the caller's counter
// and returns a copy of the captured answer. The counter must outlive the lookup. Tests read the
// count to see whether resolve_server_ip used the lookup at all.
routes::NameLookup fixed_lookup(std::vector<LookedUpAddress> answer, int* calls) {
  return [answer, calls](std::string_view) -> Result<std::vector<LookedUpAddress>> {
    ++*calls;
    return answer;
  };
}

TEST(ResolveServerIp, LiteralsAreReturnedAsWrittenWithoutLookup) {
  struct Case {
    const char* addr;
    const char* ip;
  };
  for (const Case c : {Case{"203.0.113.7:443", "203.0.113.7"}, Case{"2001:db8::1:443", "2001:db8::1"},
                       Case{"198.51.100.2", "198.51.100.2"}}) {
    int calls = 0;
    auto ip = resolve_server_ip(c.addr, fixed_lookup({{true, "192.0.2.1"}}, &calls));
    ASSERT_TRUE(ip) << c.addr;
    EXPECT_EQ(*ip, c.ip);
    EXPECT_EQ(calls, 0) << c.addr;
  }
}

TEST(ResolveServerIp, NameGivesFirstIpv4EvenAfterIpv6) {
  int calls = 0;
  std::string seen;
  auto ip = resolve_server_ip("node.test:443", [&](std::string_view addr) -> Result<std::vector<LookedUpAddress>> {
    ++calls;
    seen = addr;
    return std::vector<LookedUpAddress>{{false, "2001:db8::5"}, {true, "192.0.2.10"}, {true, "192.0.2.11"}};
  });
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, "192.0.2.10");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "node.test:443");  // the whole address, port included
}

// A bracketed IPv6 literal does not take the literal path. The default lookup yields only an IPv6
// address, so the call fails with a single message naming the host with its brackets.
TEST(ResolveServerIp, BracketedIpv6IsLookedUpAndHasNoIpv4) {
  auto ip = resolve_server_ip("[2001:db8::1]:443");  // the real lookup: a socket address, no resolver
  ASSERT_FALSE(ip);
  EXPECT_THAT(ip.error().chain(), ElementsAre("域名 [2001:db8::1] 没有 IPv4 地址"));
}

// Port 99999 is above 65535. The chain puts a context naming only the host, without the port, over
// the port error.
TEST(ResolveServerIp, LookupFailureNamesTheHost) {
  auto ip = resolve_server_ip("node.test:99999");
  ASSERT_FALSE(ip);
  EXPECT_THAT(ip.error().chain(), ElementsAre("解析域名失败: node.test", "invalid port value"));
}

TEST(ResolveServerIp, LocalhostResolvesThroughTheSystemResolver) {
  auto ip = resolve_server_ip("localhost:443");
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(*ip, "127.0.0.1");
}

// Three kinds of case are accepted: full route output, a CRLF ending and an empty value after the
// gateway label, which gives an empty string rather than an error. A tab-indented scoped IPv6
// value also comes back with the surrounding blanks trimmed and the %en0 kept. An error line,
// empty output and a line where the label follows another word all give the parse error.
TEST(GetDefaultGateway, ParsesGatewayLine) {
  struct Case {
    std::string out;
    const char* gateway;  // nullptr: the parse error
  };
  const std::vector<Case> cases = {
      {"   route to: default\ndestination: default\n    gateway: 192.168.1.1\n  interface: en0\n", "192.168.1.1"},
      {"gateway: 10.0.0.1\r\n", "10.0.0.1"},
      {"    gateway:\n  interface: en0\n", ""},
      {"\t gateway:   fe80::1%en0  \n", "fe80::1%en0"},
      {"route: writing to routing socket: not in table\n", nullptr},
      {"", nullptr},
      {"  my gateway: 1.2.3.4\n", nullptr},
  };
  for (const auto& c : cases) {
    FakeHostTools tools;
    // Every call gets the case's text as its printed output. The reference capture of c is only
    // used within the same iteration.
    tools.respond = [&](const FakeHostTools::Call&) -> Result<ToolExit> { return testing::printed(c.out); };
    auto gw = get_default_gateway(tools);
    // Exactly one run is made: route -n get default, with its output captured.
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0].tool, Tool::Route);
    EXPECT_EQ(tools.calls[0].args, (Args{"-n", "get", "default"}));
    EXPECT_EQ(tools.calls[0].mode, OutputMode::Captured);
    // A null gateway marks the cases that must fail.
    if (c.gateway) {
      ASSERT_TRUE(gw) << c.out;
      EXPECT_EQ(*gw, c.gateway);
    } else {
      ASSERT_FALSE(gw) << c.out;
      EXPECT_THAT(gw.error().chain(), ElementsAre("无法解析默认网关（route -n get default 输出异常）"));
    }
  }
}

// The exit code is 3 and there is extra text in the last field, yet the gateway is still read from
// the output.
TEST(GetDefaultGateway, ExitStatusIsNotExamined) {
  FakeHostTools tools;
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> {
    return ToolExit{true, 3, "gateway: 192.0.2.1\n", "noise"};
  };
  auto gw = get_default_gateway(tools);
  ASSERT_TRUE(gw);
  EXPECT_EQ(*gw, "192.0.2.1");
}

// When the tool cannot be started, the OS error stays as the inner cause under a context naming
// the route command.
TEST(GetDefaultGateway, StartFailureWrapsTheOsError) {
  FakeHostTools tools;
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return Error("No such file or directory"); };
  auto gw = get_default_gateway(tools);
  ASSERT_FALSE(gw);
  EXPECT_THAT(gw.error().chain(), ElementsAre("执行 route 命令失败", "No such file or directory"));
}

// Messages show the arguments as a quoted list with escapes: a"b appears as "a\"b" and c\d as
// "c\\d". run_route uses Shared output, unlike the Captured gateway query.
TEST(RunRoute, MessagesShowTheArgumentList) {
  FakeHostTools tools;
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return Error("Permission denied"); };
  auto s = run_route(tools, {"add", "a\"b", "c\\d"});
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().chain(), ElementsAre(R"(执行 route ["add", "a\"b", "c\\d"] 失败)", "Permission denied"));
  EXPECT_EQ(tools.calls[0].mode, OutputMode::Shared);

  // Two exits are tried: code 1 with the flag true, and code 9 with it false. Both fail with one
  // message and no inner cause. Only exit code 0 succeeds.
  for (const ToolExit& exit : {ToolExit{true, 1, {}, {}}, ToolExit{false, 9, {}, {}}}) {
    tools.respond = [exit](const FakeHostTools::Call&) -> Result<ToolExit> { return exit; };
    auto nonzero = run_route(tools, {"delete", "203.0.113.7"});
    ASSERT_FALSE(nonzero);
    EXPECT_THAT(nonzero.error().chain(), ElementsAre(R"(route ["delete", "203.0.113.7"] 返回非零退出码)"));
  }
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return testing::exit_code(0); };
  EXPECT_TRUE(run_route(tools, {"delete", "203.0.113.7"}));
}

// The host route to the server goes via the old gateway first. Then the two /1 halves of the IPv4
// space go to the tunnel interface. Together they cover every address and are more specific than
// the default route. One info line reports the gateway and the server IP.
TEST(TunnelRoutes, AddsInOrderWithTheGatewayLine) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  ASSERT_TRUE(add_tunnel_routes(tools, "203.0.113.7", "192.168.1.1", "utun5"));
  ASSERT_EQ(tools.calls.size(), 3u);
  EXPECT_EQ(tools.calls[0].args, (Args{"add", "203.0.113.7", "192.168.1.1"}));
  EXPECT_EQ(tools.calls[1].args, (Args{"add", "-net", "0.0.0.0/1", "-interface", "utun5"}));
  EXPECT_EQ(tools.calls[2].args, (Args{"add", "-net", "128.0.0.0/1", "-interface", "utun5"}));
  EXPECT_THAT(capture.records(),
              ElementsAre(log::Record{log::Level::Info, "quillvane_macos", "当前默认网关: 192.168.1.1，服务端 IP: 203.0.113.7"}));
}

// Only the call whose index equals failing returns exit code 1. calls.size() - 1 is the index of
// the call being answered, since the fake has already recorded it. Each stage puts its own context
// over run_route's error.
TEST(TunnelRoutes, EachFailingAddStopsWithItsContext) {
  struct Case {
    std::size_t failing;  // index of the failing run
    std::vector<std::string> chain;
  };
  const std::vector<Case> cases = {
      {0, {"添加服务端路由失败: 203.0.113.7 via 192.168.1.1", R"(route ["add", "203.0.113.7", "192.168.1.1"] 返回非零退出码)"}},
      {1, {"添加 0/1 路由失败", R"(route ["add", "-net", "0.0.0.0/1", "-interface", "utun5"] 返回非零退出码)"}},
      {2, {"添加 128/1 路由失败", R"(route ["add", "-net", "128.0.0.0/1", "-interface", "utun5"] 返回非零退出码)"}},
  };
  for (const auto& c : cases) {
    FakeHostTools tools;
    tools.respond = [&](const FakeHostTools::Call&) -> Result<ToolExit> {
      return testing::exit_code(tools.calls.size() - 1 == c.failing ? 1 : 0);
    };
    auto s = add_tunnel_routes(tools, "203.0.113.7", "192.168.1.1", "utun5");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().chain(), c.chain);
    EXPECT_EQ(tools.calls.size(), c.failing + 1);  // nothing after the failure
  }
}

// Every delete fails, yet all three are still tried. Each failure becomes a warning, and an info
// line closes the teardown. The server-route delete takes no gateway.
TEST(TunnelRoutes, TeardownWarnsAndGoesOn) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return testing::exit_code(1); };
  delete_tunnel_routes(tools, "203.0.113.7", "utun5");
  ASSERT_EQ(tools.calls.size(), 3u);
  EXPECT_EQ(tools.calls[0].args, (Args{"delete", "203.0.113.7"}));
  EXPECT_EQ(tools.calls[1].args, (Args{"delete", "-net", "0.0.0.0/1", "-interface", "utun5"}));
  EXPECT_EQ(tools.calls[2].args, (Args{"delete", "-net", "128.0.0.0/1", "-interface", "utun5"}));
  EXPECT_THAT(capture.messages(),
              ElementsAre(R"(清理服务端路由失败（可忽略）: route ["delete", "203.0.113.7"] 返回非零退出码)",
                          R"(清理 0/1 路由失败: route ["delete", "-net", "0.0.0.0/1", "-interface", "utun5"] 返回非零退出码)",
                          R"(清理 128/1 路由失败: route ["delete", "-net", "128.0.0.0/1", "-interface", "utun5"] 返回非零退出码)",
                          "路由已清理"));
  const auto records = capture.records();
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[3].level, log::Level::Info);
  EXPECT_EQ(records[3].target, "quillvane_macos");
}

// When route cannot be started, the warning carries only the outermost message of the chain, not
// the OS error.
TEST(TunnelRoutes, TeardownStartFailureWarnsWithOutermostMessage) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return Error("No such file or directory"); };
  delete_tunnel_routes(tools, "203.0.113.7", "utun5");
  EXPECT_EQ(capture.messages().front(), R"(清理服务端路由失败（可忽略）: 执行 route ["delete", "203.0.113.7"] 失败)");
}

}  // namespace
}  // namespace quillvane::engine::routes
