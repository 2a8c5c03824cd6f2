// The DNS switch and its restore, against a recording HostTools that plays
// route and networksetup.
#include "dns/dns.hpp"

#include "fake_host_tools.hpp"
#include "log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quillvane::engine {
namespace {

using testing::FakeHostTools;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

// Captured route output. Its indented interface line names en0, which is the device of the Wi-Fi
// block in kPorts.
constexpr const char* kRouteOut =
    "   route to: default\ndestination: default\n    gateway: 192.168.1.1\n  interface: en0\n";
// Two hardware-port blocks. en0 sits in the second, so the bridge block shows that an earlier
// block with another device is passed over and the service found is Wi-Fi.
constexpr const char* kPorts =
    "\nHardware Port: Thunderbolt Bridge\nDevice: bridge0\nEthernet Address: N/A\n"
    "\nHardware Port: Wi-Fi\nDevice: en0\nEthernet Address: aa:bb:cc:dd:ee:ff\n"
    "\nVLAN Configurations\n===================\n";

// Plays the tools: outputs per first argument, exit codes per first argument.
struct Host {
  std::string route_out = kRouteOut;
  std::string ports = kPorts;
  // Default reply to -getdnsservers: the sentence printed when no servers are set, which the guard
  // reads as an empty saved list.
  std::string servers = "There aren't any DNS Servers set on Wi-Fi.\n";
  // Looked up first by the call's first argument, then by tool name. One entry can therefore fail
  // a single networksetup verb or every run of one tool.
  std::map<std::string, Result<ToolExit>> overrides;  // by first argument or tool name

  void install(FakeHostTools& tools) {
    tools.respond = [this](const FakeHostTools::Call& c) -> Result<ToolExit> {
      // A call with no arguments is keyed by its tool name, so both lookups below land on the same
      // entry for it.
      const std::string key = c.args.empty() ? std::string(tool_name(c.tool)) : c.args[0];
      if (auto it = overrides.find(key); it != overrides.end()) return it->second;
      if (auto it = overrides.find(std::string(tool_name(c.tool))); it != overrides.end()) return it->second;
      // Every route call gets the route output whatever its arguments. This comes after the
      // overrides, so a "route" entry still wins.
      if (c.tool == Tool::Route) return testing::printed(route_out);
      if (key == "-listallhardwareports") return testing::printed(ports);
      if (key == "-getdnsservers") return testing::printed(servers);
      // Everything else, such as the set, the flush and the hang-up, exits with status 0.
      return testing::exit_code(0);
    };
  }
};

// With the default host the switch makes six calls in a fixed order: route lookup, port list,
// server query, the set, then the two-step cache flush. Restoring an empty saved list writes
// Empty.
TEST(DnsGuard, SmartSwitchWithNoSavedServersAndEmptyRestore) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  Host host;
  host.install(tools);
  // The third argument is only the label shown in the switch log line; the servers themselves come
  // from the vector.
  auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "127.0.0.1 (本地代理)");
  ASSERT_TRUE(guard) << guard.error().message();
  EXPECT_EQ(guard->service, "Wi-Fi");
  EXPECT_TRUE(guard->previous.empty());
  ASSERT_EQ(tools.calls.size(), 6u);
  EXPECT_EQ(tools.calls[0].args, (Args{"-n", "get", "default"}));
  // The route query is captured so its text can be parsed, while the set below runs with shared
  // output.
  EXPECT_EQ(tools.calls[0].mode, OutputMode::Captured);
  EXPECT_EQ(tools.calls[1].args, (Args{"-listallhardwareports"}));
  EXPECT_EQ(tools.calls[2].args, (Args{"-getdnsservers", "Wi-Fi"}));
  // Exactly three arguments after the program name.
  EXPECT_EQ(tools.calls[3].tool, Tool::Networksetup);
  EXPECT_EQ(tools.calls[3].args, (Args{"-setdnsservers", "Wi-Fi", "127.0.0.1"}));
  EXPECT_EQ(tools.calls[3].mode, OutputMode::Shared);
  EXPECT_EQ(tools.calls[4].tool, Tool::Dscacheutil);
  EXPECT_EQ(tools.calls[4].args, (Args{"-flushcache"}));
  EXPECT_EQ(tools.calls[5].tool, Tool::Killall);
  EXPECT_EQ(tools.calls[5].args, (Args{"-HUP", "mDNSResponder"}));

  tools.calls.clear();
  // restore is called on an rvalue, so the guard is consumed by it.
  std::move(*guard).restore(tools);
  // Restore also flushes: the set to Empty plus the same two flush calls.
  ASSERT_EQ(tools.calls.size(), 3u);
  EXPECT_EQ(tools.calls[0].args, (Args{"-setdnsservers", "Wi-Fi", "Empty"}));
  EXPECT_EQ(tools.calls[0].mode, OutputMode::Shared);
  EXPECT_THAT(capture.records(),
              ElementsAre(log::Record{log::Level::Info, "quillvane_macos::dns",
                                      "DNS 已切换: Wi-Fi → 127.0.0.1 (本地代理)（原: DHCP 自动）"},
                          log::Record{log::Level::Info, "quillvane_macos::dns", "DNS 已恢复: Wi-Fi → DHCP 自动"}));
}

TEST(DnsGuard, SavedServersAreRestoredInOrder) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  Host host;
  // Surrounding blanks, a CRLF ending and blank lines are stripped, leaving two servers in the
  // order the tool printed them.
  host.servers = "192.168.1.1\n  192.168.1.2  \r\n\n";
  host.install(tools);
  auto guard = DnsGuard::apply_with_servers(tools, {"8.8.8.8", "1.1.1.1"}, "8.8.8.8 / 1.1.1.1");
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->previous, (Args{"192.168.1.1", "192.168.1.2"}));
  // Each new server is a separate argument after the service name.
  EXPECT_EQ(tools.calls[3].args, (Args{"-setdnsservers", "Wi-Fi", "8.8.8.8", "1.1.1.1"}));
  tools.calls.clear();
  std::move(*guard).restore(tools);
  EXPECT_EQ(tools.calls[0].args, (Args{"-setdnsservers", "Wi-Fi", "192.168.1.1", "192.168.1.2"}));
  EXPECT_THAT(capture.messages(),
              ElementsAre("DNS 已切换: Wi-Fi → 8.8.8.8 / 1.1.1.1（原: 192.168.1.1, 192.168.1.2）",
                          "DNS 已恢复: Wi-Fi → 192.168.1.1, 192.168.1.2"));
}

TEST(DnsGuard, NoServersSentencesGiveAnEmptyList) {
  // Both wordings of the no-servers reply are taken as no saved servers.
  for (const char* sentence : {"There aren't any DNS Servers set on Wi-Fi.\n", "There are no DNS servers.\n"}) {
    FakeHostTools tools;
    Host host;
    host.servers = sentence;
    host.install(tools);
    auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "x");
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->previous.empty()) << sentence;
  }
}

TEST(DnsGuard, ServersQueryThatCannotStartMeansNone) {
  FakeHostTools tools;
  Host host;
  // An Error result means the query could not be started. The guard treats that as no saved
  // servers instead of failing the switch.
  host.overrides.emplace("-getdnsservers", Error("No such file or directory"));
  host.install(tools);
  auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "x");
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->previous.empty());
}

TEST(DnsGuard, InterfaceAndServiceParsing) {
  struct Case {
    std::string route_out;
    std::string ports;
    std::vector<std::string> chain;  // empty: success with service "Wi-Fi"
  };
  const std::vector<Case> cases = {
      // An indented "interface:" line is recognised, the text up to a second colon taken.
      {"\t  interface: en0: extra\n", kPorts, {}},
      {"gateway: 192.168.1.1\n", kPorts, {"无法获取默认网络接口"}},
      {kRouteOut, "Device: en0\nHardware Port: Wi-Fi\n", {"接口 en0 前无服务名"}},
      // Indented port and device lines are not recognised.
      {kRouteOut, "  Hardware Port: Wi-Fi\n  Device: en0\n", {"找不到接口 en0 对应的网络服务"}},
      {kRouteOut, "Hardware Port: Wi-Fi\n  Device: en0\nHardware Port: Other\nDevice: en0\n", {}},
      {kRouteOut, "Hardware Port: Wi-Fi\nDevice: en1\n", {"找不到接口 en0 对应的网络服务"}},
  };
  for (const auto& c : cases) {
    FakeHostTools tools;
    Host host;
    host.route_out = c.route_out;
    host.ports = c.ports;
    host.install(tools);
    auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "x");
    if (c.chain.empty()) {
      ASSERT_TRUE(guard) << c.ports;
      EXPECT_TRUE(guard->service == "Wi-Fi" || guard->service == "Other") << guard->service;
    } else {
      ASSERT_FALSE(guard) << c.ports;
      EXPECT_EQ(guard.error().chain(), c.chain);
      for (const auto& call : tools.calls) EXPECT_NE(call.args[0], "-setdnsservers");  // nothing changed
    }
  }
}

TEST(DnsGuard, StartFailuresAreTheOsError) {
  // "route" is matched through the tool-name fallback and "-listallhardwareports" through the
  // first argument. A start failure passes the OS message on as the only chain entry.
  for (const char* tool : {"route", "-listallhardwareports"}) {
    FakeHostTools tools;
    Host host;
    host.overrides.emplace(tool, Error("No such file or directory"));
    host.install(tools);
    auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "x");
    ASSERT_FALSE(guard);
    EXPECT_THAT(guard.error().chain(), ElementsAre("No such file or directory")) << tool;
  }
}

TEST(DnsGuard, FailedSetIsTheErrorAndNothingIsFlushed) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  Host host;
  // A nonzero exit of the set fails the switch with its own message. Four calls means the flush
  // never ran, and nothing was logged.
  host.overrides.emplace("-setdnsservers", testing::exit_code(4));
  host.install(tools);
  auto guard = DnsGuard::apply_with_servers(tools, {"127.0.0.1"}, "x");
  ASSERT_FALSE(guard);
  EXPECT_THAT(guard.error().chain(), ElementsAre("networksetup -setdnsservers 失败"));
  EXPECT_EQ(tools.calls.size(), 4u);
  EXPECT_TRUE(capture.messages().empty());
}

TEST(DnsGuard, RestoreFailureWarnsAndStops) {
  log::ScopedCapture capture;
  FakeHostTools tools;
  Host host;
  // When restoring saved servers, a nonzero exit counts as failure: one warning and no flush.
  host.overrides.emplace("-setdnsservers", testing::exit_code(1));
  host.install(tools);
  // The guard is built directly from a service and a saved list, without going through apply.
  DnsGuard{"Wi-Fi", {"192.168.1.1"}}.restore(tools);
  EXPECT_EQ(tools.calls.size(), 1u);  // no flush
  EXPECT_THAT(capture.records(), ElementsAre(log::Record{log::Level::Warn, "quillvane_macos::dns",
                                                         "DNS 恢复失败，请手动重置网络 DNS: networksetup -setdnsservers 失败"}));
}

TEST(DnsGuard, EmptyRestoreIgnoresExitStatusButNotStartFailure) {
  {
    log::ScopedCapture capture;
    FakeHostTools tools;
    Host host;
    // Setting Empty with exit status 1 still counts as restored and goes on to the flush.
    host.overrides.emplace("-setdnsservers", testing::exit_code(1));
    host.install(tools);
    DnsGuard{"Wi-Fi", {}}.restore(tools);
    EXPECT_EQ(tools.calls.size(), 3u);  // Empty, flush, hang-up
    EXPECT_THAT(capture.messages(), ElementsAre("DNS 已恢复: Wi-Fi → DHCP 自动"));
  }
  {
    log::ScopedCapture capture;
    FakeHostTools tools;
    Host host;
    // A start failure of the set is reported with the OS message and stops before the flush.
    host.overrides.emplace("-setdnsservers", Error("Permission denied"));
    host.install(tools);
    DnsGuard{"Wi-Fi", {}}.restore(tools);
    EXPECT_EQ(tools.calls.size(), 1u);
    EXPECT_THAT(capture.messages(), ElementsAre("DNS 恢复失败，请手动重置网络 DNS: Permission denied"));
  }
}

TEST(DnsFlush, FailuresAreIgnored) {
  FakeHostTools tools;
  // Every run fails to start, yet flush_dns_cache still tries both steps, in order, and returns
  // normally.
  tools.respond = [](const FakeHostTools::Call&) -> Result<ToolExit> { return Error("No such file or directory"); };
  dns::flush_dns_cache(tools);
  ASSERT_EQ(tools.calls.size(), 2u);
  EXPECT_EQ(tools.calls[0].tool, Tool::Dscacheutil);
  EXPECT_EQ(tools.calls[1].tool, Tool::Killall);
}

}  // namespace
}  // namespace quillvane::engine
