// The Linux tunnel device in a private namespace: settings as the system
// sees them, family headers on read, header removal on write.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "device/tun_device.hpp"
#include "quillvane/testing/netns.hpp"

namespace dev = quillvane::engine::device;
namespace qt = quillvane::testing;

namespace {

class TunLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_WITHOUT_NETNS();
    auto n = qt::NetNamespace::create("tun");
    ASSERT_TRUE(n);
    ns.emplace(std::move(*n));
    auto entry = qt::ScopedNetnsEntry::enter(*ns);
    ASSERT_TRUE(entry);
    auto d = dev::create_platform_tun(io.get_executor(), {"10.8.0.2", "10.8.0.1", 1300});
    ASSERT_TRUE(d) << d.error().chain().front();
    device = std::move(*d);
  }

  // Reads one packet; empty when none came within `timeout`. A read that
  // is still waiting stays pending (with its buffer) for the next call.
  std::vector<std::uint8_t> read_packet(std::chrono::milliseconds timeout) {
    // A read left waiting by an earlier timed-out call is reused, so at most one read is
    // outstanding and it always fills read_buffer.
    if (!pending) pending = asio::co_spawn(io, device->read(read_buffer), asio::use_future);
    // run_for may return early on a wake-up that completed nothing.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending->wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      // restart clears the stopped state the context enters when a run runs out of work; without
      // it run_one_until would return at once.
      io.restart();
      io.run_one_until(deadline);
    }
    if (pending->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    // Only the length comes from the result; the packet bytes are in the shared read_buffer.
    auto r = pending->get();
    pending.reset();
    if (r.ec) {
      ADD_FAILURE() << "read: " << r.ec.message();
      return {};
    }
    return std::vector<std::uint8_t>(read_buffer.begin(), read_buffer.begin() + static_cast<long>(r.bytes));
  }

  // A new link drops what is sent through it until the kernel has attached
  // its queue, and the kernel's own IPv6 chatter comes and goes: send every
  // 100 ms (at most 30 times) until a packet that matches comes out.
  template <typename Send, typename Pred>
  std::vector<std::uint8_t> send_until_read(Send send, Pred pred) {
    // After each send it drains every packet that arrives within 100 ms and skips any the
    // predicate rejects before sending again. An empty result means 30 sends produced no match.
    for (int attempt = 0; attempt < 30; ++attempt) {
      send();
      for (;;) {
        auto p = read_packet(std::chrono::milliseconds(100));
        if (p.empty()) break;
        if (pred(p)) return p;
      }
    }
    return {};
  }

  // A UDP socket made inside the namespace.
  int udp_socket(int family) {
    // The socket is created while this thread is inside the namespace, so the socket belongs to
    // that namespace.
    auto entry = qt::ScopedNetnsEntry::enter(*ns);
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }

  asio::io_context io;
  std::vector<std::uint8_t> read_buffer = std::vector<std::uint8_t>(65535);
  std::optional<std::future<dev::IoResult>> pending;
  std::optional<qt::NetNamespace> ns;
  std::unique_ptr<dev::TunDevice> device;
};

// The name starts with utun, and ip shows the point-to-point address with the peer as a /30, MTU
// 1300 and the UP flag.
TEST_F(TunLinux, SettingsAreThoseOfAUtun) {
  EXPECT_EQ(device->name().rfind("utun", 0), 0u) << device->name();
  auto addr = ns->exec({"ip", "-o", "-4", "addr", "show", "dev", device->name()});
  EXPECT_NE(addr.output.find("inet 10.8.0.2 peer 10.8.0.1/30"), std::string::npos) << addr.output;
  auto link = ns->exec({"ip", "-o", "link", "show", "dev", device->name()});
  EXPECT_NE(link.output.find("mtu 1300"), std::string::npos) << link.output;
  EXPECT_NE(link.output.find(",UP"), std::string::npos) << link.output;
}

// A datagram to the peer leaves through the tunnel and is read back as a 4-byte family header plus
// the IP packet: 4+20+8+2 bytes with header 2 for IPv4, and 4+40+8+2 bytes with header 30 (0x1E)
// for IPv6.
TEST_F(TunLinux, ReadsCarryTheFamilyHeader) {
  int s4 = udp_socket(AF_INET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.8.0.1", &to.sin_addr);
  auto p4 = send_until_read([&] { ::sendto(s4, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to); },
                            [](const auto& p) { return p.size() > 4 && (p[4] >> 4) == 4; });
  ASSERT_EQ(p4.size(), 4u + 20 + 8 + 2);
  EXPECT_EQ(std::vector<std::uint8_t>(p4.begin(), p4.begin() + 5), (std::vector<std::uint8_t>{0, 0, 0, 2, 0x45}));
  ::close(s4);

  // nodad makes the address usable at once, so duplicate address detection does not hold back the
  // send.
  ASSERT_TRUE(ns->must({"ip", "-6", "addr", "add", "fd00:8::2/64", "dev", device->name(), "nodad"}));
  int s6 = udp_socket(AF_INET6);
  sockaddr_in6 to6{};
  to6.sin6_family = AF_INET6;
  to6.sin6_port = htons(9);
  ::inet_pton(AF_INET6, "fd00:8::1", &to6.sin6_addr);
  // Byte 10 is the IPv6 next-header field; 17 together with the exact size picks out this UDP
  // datagram.
  auto p6 = send_until_read(
      [&] { ::sendto(s6, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6); },[](const auto& p) { return p.size() == 4u + 40 + 8 + 2 && p[4 + 6] == 17; });
  ASSERT_FALSE(p6.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(p6.begin(), p6.begin() + 5), (std::vector<std::uint8_t>{0, 0, 0, 0x1E, 0x60}));
  ::close(s6);
}

// An IPv4 UDP datagram 10.8.0.1:5555 -> 10.8.0.2:port, checksum left out.
std::vector<std::uint8_t> udp_packet(std::uint16_t port, std::string_view text) {
  // Builds a 20-byte IPv4 header with total length, TTL 64 and protocol 17, followed by an 8-byte
  // UDP header whose length covers the text; the UDP checksum stays 0.
  std::vector<std::uint8_t> p(28 + text.size());
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  const std::uint8_t src[4] = {10, 8, 0, 1}, dst[4] = {10, 8, 0, 2};
  std::copy(src, src + 4, p.begin() + 12);
  std::copy(dst, dst + 4, p.begin() + 16);
  // The IP header checksum is the one's-complement sum of the ten 16-bit words, taken while bytes
  // 10 and 11 are still zero, with carries folded back in and the result inverted.
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (p[i] << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = static_cast<std::uint8_t>(~sum >> 8);
  p[11] = static_cast<std::uint8_t>(~sum);
  p[20] = 5555 >> 8;
  p[21] = 5555 & 0xFF;
  p[22] = static_cast<std::uint8_t>(port >> 8);
  p[23] = static_cast<std::uint8_t>(port);
  p[24] = static_cast<std::uint8_t>((8 + text.size()) >> 8);
  p[25] = static_cast<std::uint8_t>(8 + text.size());
  std::copy(text.begin(), text.end(), p.begin() + 28);
  return p;
}

TEST_F(TunLinux, WritesDropTheFamilyHeader) {
  int s = udp_socket(AF_INET);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.8.0.2", &me.sin_addr);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  // getsockname reads back the port the kernel chose on bind, and the crafted packet uses it as
  // its destination.
  socklen_t len = sizeof me;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  // A 3-second receive timeout keeps the test from hanging if nothing is delivered.
  timeval tv{3, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  auto ip = udp_packet(ntohs(me.sin_port), "through the tunnel");
  std::vector<std::uint8_t> framed{0, 0, 0, 2};
  framed.insert(framed.end(), ip.begin(), ip.end());
  // try_write reports the full framed length, header included, while the socket receives only the
  // 18-byte payload.
  auto w = device->try_write(framed);
  ASSERT_FALSE(w.ec) << w.ec.message();
  EXPECT_EQ(w.bytes, framed.size());
  char got[64] = {};
  ASSERT_EQ(::recv(s, got, sizeof got, 0), 18);
  EXPECT_EQ(std::string(got, 18), "through the tunnel");
  ::close(s);
}

// The kernel refuses an MTU of 10, so creation fails with 'set MTU 10' as the outermost context.
TEST(TunLinuxCreate, RefusedMtuFails) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = qt::NetNamespace::create("mtu");
  ASSERT_TRUE(ns);
  auto entry = qt::ScopedNetnsEntry::enter(*ns);
  asio::io_context io;
  auto d = dev::create_platform_tun(io.get_executor(), {"10.8.0.2", "10.8.0.1", 10});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().chain().front(), "set MTU 10");
}

}  // namespace
