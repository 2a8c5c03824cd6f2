// The engine program and the test node in relay mode, each in a private
// namespace of its own, joined only by a veth pair: traffic between the two
// tunnel addresses goes both ways through the tunnel, and the node going
// away ends the relay and the engine.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "quillvane/testing/netns.hpp"

namespace qt = quillvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPsk = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class RelayBinaries : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_WITHOUT_NETNS();
    auto n = qt::NetNamespace::create("rn");
    auto c = qt::NetNamespace::create("rc");
    ASSERT_TRUE(n && c);
    node_ns.emplace(std::move(*n));
    client_ns.emplace(std::move(*c));
    if (!ipv6) {
      // Only the pings' packets may cross, so the node's frame count is exact.
      for (auto* ns : {&*node_ns, &*client_ns})
        for (const char* key : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
          ASSERT_TRUE(ns->must({"sysctl", "-q", "-w", key}));
    }
    auto v = qt::VethPair::create(*node_ns, "10.201.0.1/24", *client_ns, "10.201.0.2/24");
    ASSERT_TRUE(v) << v.error().message();
    veth.emplace(std::move(*v));

    std::vector<std::string> node_argv{QV_TESTNODE_BIN, "--listen", "10.201.0.1:8443", "--psk", kPsk,
                                       "--relay", "--assign", "10.8.0.2/10.8.0.1"};
    node_argv.insert(node_argv.end(), node_extra.begin(), node_extra.end());
    auto n_proc = qt::BackgroundProcess::start(node_argv, &*node_ns);
    ASSERT_TRUE(n_proc);
    node.emplace(std::move(*n_proc));
    ASSERT_TRUE(node->wait_for_output("listening on", 10s)) << node->output();
    auto e_proc = qt::BackgroundProcess::start(
        {QV_ENGINE_BIN, "--server-addr", "10.201.0.1:8443", "--sni", "node.quillvane.test", "--psk", kPsk},
        &*client_ns, {"NO_COLOR=1"});
    ASSERT_TRUE(e_proc);
    engine.emplace(std::move(*e_proc));
    ASSERT_TRUE(engine->wait_for_output("VPN 隧道已启动", 15s)) << engine->output();
  }

  std::vector<std::string> node_extra;  // more test node options, set by a derived fixture
  bool ipv6 = true;
  std::optional<qt::NetNamespace> node_ns, client_ns;
  std::optional<qt::VethPair> veth;
  std::optional<qt::BackgroundProcess> node, engine;
};

TEST_F(RelayBinaries, PingGoesThroughTheTunnelBothWays) {
  auto out = client_ns->exec({"ping", "-c", "3", "-i", "0.2", "-w", "10", "10.8.0.1"}, 15s);
  EXPECT_TRUE(out.ok()) << out.output << engine->output() << node->output();
  auto in = node_ns->exec({"ping", "-c", "3", "-i", "0.2", "-w", "10", "10.8.0.2"}, 15s);
  EXPECT_TRUE(in.ok()) << in.output;
  // The only way between the two tunnel addresses is the tunnel.
  EXPECT_NE(client_ns->exec({"ip", "route", "get", "10.8.0.1"}).output.find("dev utun"), std::string::npos);
}

TEST_F(RelayBinaries, ABulkTransferComesThroughWhole) {
  auto server = qt::BackgroundProcess::start({"iperf3", "-s", "-B", "10.8.0.1", "-p", "5301", "-1"}, &*node_ns);
  ASSERT_TRUE(server);
  std::this_thread::sleep_for(300ms);
  auto client = client_ns->exec({"iperf3", "-c", "10.8.0.1", "-p", "5301", "-n", "32M"}, 60s);
  EXPECT_TRUE(client.ok()) << client.output;
  EXPECT_NE(client.output.find("receiver"), std::string::npos) << client.output;
  EXPECT_TRUE(engine->running());
  EXPECT_TRUE(node->running());
}

TEST_F(RelayBinaries, TheNodeGoingAwayEndsTheRelayAndTheEngine) {
  ASSERT_TRUE(client_ns->exec({"ping", "-c", "1", "-w", "10", "10.8.0.1"}, 15s).ok());
  node->stop(SIGKILL);
  auto status = engine->wait(10s);
  ASSERT_TRUE(status) << engine->output();
  EXPECT_EQ(*status, 0);
  const std::string log = engine->output();
  auto at = [&](const char* line) { return log.find(line); };
  ASSERT_NE(at("下行任务退出"), std::string::npos) << log;
  EXPECT_LT(at("下行任务退出"), at("隧道转发结束"));
  EXPECT_LT(at("隧道转发结束"), at("隧道已断开"));
}

// The node sends Close after three frames in all: the assignment and the
// replies to two pings. The engine's downlink ends, then the relay, then the
// engine, in this order.
class RelayBinariesNodeCloses : public RelayBinaries {
 protected:
  RelayBinariesNodeCloses() {
    node_extra = {"--close-after-frames", "3"};
    ipv6 = false;
  }
};

TEST_F(RelayBinariesNodeCloses, ACloseFrameEndsTheRelayAfterTheFramesBeforeIt) {
  auto ping = client_ns->exec({"ping", "-c", "2", "-i", "0.2", "-w", "10", "10.8.0.1"}, 15s);
  EXPECT_TRUE(ping.ok()) << ping.output;
  auto status = engine->wait(10s);
  ASSERT_TRUE(status) << engine->output() << node->output();
  EXPECT_EQ(*status, 0);
  const std::string log = engine->output();
  auto at = [&](const char* line) { return log.find(line); };
  ASSERT_NE(at("下行任务退出"), std::string::npos) << log;
  EXPECT_LT(at("VPN 隧道已启动"), at("下行任务退出"));
  EXPECT_LT(at("下行任务退出"), at("隧道转发结束"));
  EXPECT_LT(at("隧道转发结束"), at("隧道已断开"));
  EXPECT_NE(node->output().find("Close frame sent after 3 frames"), std::string::npos) << node->output();
}

}  // namespace
