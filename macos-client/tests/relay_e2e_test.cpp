// The relay end to end with a real TUN device and real TLS inside a private
// network namespace; the node is a fake the test drives frame by frame.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "log/logging.hpp"
#include "tunnel_harness.hpp"
#include "tunnel_packets.hpp"

namespace core = quillvane::core;
namespace qlog = quillvane::engine::log;
using quillvane::engine::testing::TunnelHarness;
using quillvane::engine::testing::UdpSocket;
using quillvane::engine::testing::add_words;
using quillvane::engine::testing::fold;
using quillvane::engine::testing::put16;
using quillvane::engine::testing::tcp4_data;
using quillvane::engine::testing::udp4;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> tunnel_lines(const qlog::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.target == "quillvane_macos::tunnel") out.push_back(r.message);
  return out;
}

bool wait_line(const qlog::ScopedCapture& capture, const std::string& line, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& m : capture.messages())
      if (m == line) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// UDP from [fd00:8::1]:5555 to [fd00:8::2]:port, with its checksum.
Bytes udp6(std::uint16_t port, std::string_view text) {
  const std::size_t udp_len = 8 + text.size();
  Bytes p(40 + udp_len);
  p[0] = 0x60;
  put16(p, 4, static_cast<std::uint16_t>(udp_len));
  p[6] = 17;
  p[7] = 64;
  std::uint8_t src[16] = {0xfd, 0, 0, 8}, dst[16] = {0xfd, 0, 0, 8};
  src[15] = 1;
  dst[15] = 2;
  std::copy(src, src + 16, p.begin() + 8);
  std::copy(dst, dst + 16, p.begin() + 24);
  put16(p, 40, 5555);
  put16(p, 42, port);
  put16(p, 44, static_cast<std::uint16_t>(udp_len));
  std::copy(text.begin(), text.end(), p.begin() + 48);
  std::uint32_t sum = add_words(p.data() + 8, 32);  // source and destination
  sum += static_cast<std::uint32_t>(udp_len) + 17;
  sum = add_words(p.data() + 40, udp_len, sum);
  std::uint16_t c = fold(sum);
  put16(p, 46, c == 0 ? 0xFFFF : c);
  return p;
}

class RelayE2E : public ::testing::Test {
 protected:
  void start(bool ipv6 = false) {
    auto h = TunnelHarness::create(ipv6);
    ASSERT_TRUE(h) << h.error().chain().back();
    harness = std::move(*h);
    auto st = harness->start();
    ASSERT_TRUE(st) << st.error().message();
  }
  qlog::ScopedCapture capture;
  std::unique_ptr<TunnelHarness> harness;
};

TEST_F(RelayE2E, A60ByteIpv4PacketGoesOutAsDataFrameSeq1ThenSeq2) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  UdpSocket s(AF_INET);
  const std::string first(32, 'a'), second(32, 'b');  // 20 + 8 + 32 = 60 bytes of IPv4
  ASSERT_TRUE(s.send_to_node(first));
  auto f1 = harness->node_read_frame(5s);
  ASSERT_TRUE(f1) << f1.error().message();
  ASSERT_TRUE(s.send_to_node(second));
  auto f2 = harness->node_read_frame(5s);
  ASSERT_TRUE(f2) << f2.error().message();

  const std::uint8_t m1 = core::magic_mask(1);
  EXPECT_EQ(Bytes(f1->header.begin(), f1->header.end()),
            (Bytes{static_cast<std::uint8_t>(0x42 ^ m1), static_cast<std::uint8_t>(0x43 ^ m1), 1, 1, 0, 0, 0, 1, 0, 76}));
  for (auto [f, seq, text] : {std::tuple{&*f1, 1u, &first}, std::tuple{&*f2, 2u, &second}}) {
    EXPECT_EQ(f->type, core::PacketType::Data);
    EXPECT_EQ(f->seq, seq);
    ASSERT_EQ(f->payload.size(), 60u);  // the family header is not sent
    EXPECT_EQ(f->payload[0], 0x45);
    EXPECT_EQ(f->payload[9], 17);
    EXPECT_EQ(Bytes(f->payload.begin() + 12, f->payload.begin() + 20), (Bytes{10, 8, 0, 2, 10, 8, 0, 1}));
    EXPECT_EQ(std::string(f->payload.begin() + 28, f->payload.end()), *text);
  }
}

TEST_F(RelayE2E, Ipv4AndIpv6PacketsFromTheNodeReachTheirSockets) {
  QV_SKIP_WITHOUT_NETNS();
  start(true);
  ASSERT_TRUE(harness->netns().must(
      {"ip", "-6", "addr", "add", "fd00:8::2/64", "dev", harness->device_name(), "nodad"}));
  UdpSocket s4(AF_INET), s6(AF_INET6);
  auto p4 = s4.bind_to("10.8.0.2");
  auto p6 = s6.bind_to("fd00:8::2");
  ASSERT_TRUE(p4 && p6);
  ASSERT_TRUE(harness->node_send(harness->node_frame(core::PacketType::Data, udp6(p6, "over six"))));
  ASSERT_TRUE(harness->node_send(harness->node_frame(core::PacketType::Data, udp4(p4, "over four"))));
  EXPECT_EQ(s6.receive(), "over six");
  EXPECT_EQ(s4.receive(), "over four");
}

// Close, a broken tag and the node going away all end the downlink quietly,
// then run_tunnel; the uplink goes on until its own end.
TEST_F(RelayE2E, CloseEndsTheDownlinkThenTheRelayWhileTheUplinkGoesOn) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  ASSERT_TRUE(harness->node_send(harness->node_frame(core::PacketType::Close, {})));
  ASSERT_TRUE(wait_line(capture, "隧道转发结束"));
  EXPECT_EQ(tunnel_lines(capture), (std::vector<std::string>{"下行任务退出", "隧道转发结束"}));
  EXPECT_TRUE(harness->wait_tunnel_ended(5s));
  UdpSocket s(AF_INET);
  ASSERT_TRUE(s.send_to_node("still going up"));
  auto f = harness->node_read_frame(5s);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->seq, 1u);
}

TEST_F(RelayE2E, ABrokenTagEndsTheDownlinkAndNothingAfterItArrives) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  UdpSocket s4(AF_INET);
  auto port = s4.bind_to("10.8.0.2");
  auto broken = harness->node_frame(core::PacketType::Data, udp4(port, "broken"));
  broken.back() ^= 0x01;
  auto after = harness->node_frame(core::PacketType::Data, udp4(port, "after"));
  Bytes both = broken;
  both.insert(both.end(), after.begin(), after.end());
  ASSERT_TRUE(harness->node_send(both));
  ASSERT_TRUE(wait_line(capture, "隧道转发结束"));
  EXPECT_EQ(tunnel_lines(capture), (std::vector<std::string>{"下行任务退出", "隧道转发结束"}));
  EXPECT_EQ(s4.receive(300ms), "");  // neither packet came through
}

// A Data frame whose payload the device refuses as no IP packet at all
// (EINVAL on Linux) is dropped with a DEBUG line; the packets after it
// arrive and the relay goes on.
TEST_F(RelayE2E, AJunkDataFrameIsDroppedAndTheTunnelStaysUp) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  UdpSocket s4(AF_INET);
  auto port = s4.bind_to("10.8.0.2");
  ASSERT_TRUE(port);
  ASSERT_TRUE(harness->node_send(harness->node_frame(core::PacketType::Data, Bytes{0x00, 'j', 'u', 'n', 'k'})));
  ASSERT_TRUE(harness->node_send(harness->node_frame(core::PacketType::Data, udp4(port, "after the junk"))));
  EXPECT_EQ(s4.receive(), "after the junk");
  EXPECT_FALSE(harness->tunnel_ended());
  std::vector<qlog::Record> tunnel;
  for (const auto& r : capture.records())
    if (r.target == "quillvane_macos::tunnel") tunnel.push_back(r);
  ASSERT_EQ(tunnel.size(), 1u) << ::testing::PrintToString(tunnel_lines(capture));
  EXPECT_EQ(tunnel[0].level, qlog::Level::Debug);
  EXPECT_EQ(tunnel[0].message, "丢弃设备拒收的数据包（5 字节）: Invalid argument");
}

// A packet whose frame has arrived goes to the device even while the next
// frame is unfinished and the node says nothing more (a pause, a lost TCP
// segment): here a TCP data segment, which the device would join with the
// next. The kernel answers it (no socket on the port) with a reset.
TEST_F(RelayE2E, APacketWhoseFrameArrivedIsNotHeldForTheRestOfTheNextFrame) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  Bytes sent = harness->node_frame(core::PacketType::Data, tcp4_data(9, "arrived whole"));
  const Bytes next = harness->node_frame(core::PacketType::Data, tcp4_data(9, "still on its way"));
  sent.insert(sent.end(), next.begin(), next.begin() + 20);
  ASSERT_TRUE(harness->node_send(sent));

  // Generous for a loaded machine, yet well below what a sender notices.
  const auto deadline = std::chrono::steady_clock::now() + 800ms;
  bool reset = false;
  while (!reset) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "the segment did not reach the device";
    auto f = harness->node_read_frame(left);
    ASSERT_TRUE(f) << "the segment did not reach the device: " << f.error().message();
    const Bytes& p = f->payload;
    // TCP from 10.8.0.2:9 back to port 5555, RST set.
    reset = p.size() >= 40 && p[9] == 6 && p[12] == 10 && p[15] == 2 && p[20] == 0 && p[21] == 9 &&
            p[22] == 0x15 && p[23] == 0xB3 && (p[33] & 0x04) != 0;
  }
  EXPECT_FALSE(harness->tunnel_ended());
}

TEST_F(RelayE2E, TheNodeClosingEndsTheDownlinkAndAtItsNextWritesTheUplink) {
  QV_SKIP_WITHOUT_NETNS();
  start();
  harness->node_close();
  ASSERT_TRUE(wait_line(capture, "隧道转发结束"));
  EXPECT_EQ(tunnel_lines(capture), (std::vector<std::string>{"下行任务退出", "隧道转发结束"}));
  // A write to a closed connection fails once the peer's reset is back.
  UdpSocket s(AF_INET);
  for (int i = 0; i < 40 && !wait_line(capture, "上行任务退出", 50ms); ++i) s.send_to_node("knock");
  EXPECT_EQ(tunnel_lines(capture), (std::vector<std::string>{"下行任务退出", "隧道转发结束", "上行任务退出"}));
}

}  // namespace
