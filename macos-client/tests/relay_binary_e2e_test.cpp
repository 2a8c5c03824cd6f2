// The engine program and the test node in relay mode, each in a private
// namespace of its own, joined only by a veth pair: traffic between the two
// tunnel addresses goes both ways through the tunnel, and the node going
// away ends the relay and the engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include "quillvane/testing/netns.hpp"

namespace qt = quillvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPsk = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using Bytes = std::vector<std::uint8_t>;

// Bytes that no shifted or repeated piece of themselves matches.
Bytes pseudo_random(std::size_t n, std::uint32_t state) {
  Bytes out(n);
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return out;
}

// A TCP socket made inside `ns` (it stays there), its waits bounded.
int tcp_socket(const qt::NetNamespace& ns) {
  auto entry = qt::ScopedNetnsEntry::enter(ns);
  if (!entry) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

sockaddr_in node_side(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "10.8.0.1", &a.sin_addr);
  return a;
}

// Sends all of `data` in large writes, then ends the sending side.
void send_all(int fd, const Bytes& data) {
  for (std::size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, std::min<std::size_t>(data.size() - at, 256 * 1024), MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

// Everything until the other side ends (or a 30 s silence).
Bytes receive_all(int fd) {
  Bytes out;
  std::vector<std::uint8_t> buf(256 * 1024);
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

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
    ASSERT_NO_FATAL_FAILURE(start_engine());
  }

  // The engine in its namespace, against the node, until its tunnel is up.
  void start_engine() {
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

// Large socket writes reach the device as trains of TCP segments and the
// segments that arrive together are written joined: every byte must still
// arrive, in order, both ways at once.
TEST_F(RelayBinaries, TcpStreamsArriveByteForByteBothWaysAtOnce) {
  const Bytes up = pseudo_random(16 << 20, 0x9E3779B9u), down = pseudo_random(16 << 20, 0x7F4A7C15u);
  int listener = tcp_socket(*node_ns);
  int client = tcp_socket(*client_ns);
  ASSERT_GE(listener, 0);
  ASSERT_GE(client, 0);
  sockaddr_in at = node_side(5302);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << engine->output();
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  Bytes got_up, got_down;
  std::thread send_up([&] { send_all(client, up); }), send_down([&] { send_all(server, down); });
  std::thread recv_up([&] { got_up = receive_all(server); }), recv_down([&] { got_down = receive_all(client); });
  for (auto* t : {&send_up, &send_down, &recv_up, &recv_down}) t->join();
  for (int fd : {listener, client, server}) ::close(fd);
  EXPECT_EQ(got_up.size(), up.size());
  EXPECT_TRUE(got_up == up);
  EXPECT_EQ(got_down.size(), down.size());
  EXPECT_TRUE(got_down == down);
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

// The engine leaves: the node ends that session and closes its device, so a
// later engine on the same node process gets the tunnel addresses to itself
// and carries traffic.
TEST_F(RelayBinaries, TheNodeEndsASessionWhenItsClientLeavesAndRelaysTheNext) {
  ASSERT_TRUE(client_ns->exec({"ping", "-c", "1", "-w", "10", "10.8.0.1"}, 15s).ok());
  EXPECT_EQ(engine->stop(SIGTERM, 30s), 0) << engine->output();
  EXPECT_TRUE(node->wait_for_output("relay ended, utun0 closed", 30s)) << node->output();
  EXPECT_TRUE(node->wait_for_output("connection closed", 30s)) << node->output();
  EXPECT_FALSE(node_ns->exec({"ip", "link", "show", "utun0"}, 15s).ok()) << "the session's device is gone";

  ASSERT_NO_FATAL_FAILURE(start_engine());
  auto ping = client_ns->exec({"ping", "-c", "1", "-w", "10", "10.8.0.1"}, 15s);
  EXPECT_TRUE(ping.ok()) << ping.output << node->output();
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
