// Faults from the outside, inside private network namespaces: a node that
// resets the connection in the middle of a frame, one whose header promises
// more than it sends and then stalls, one that floods Heartbeat frames, and
// a flood of datagrams at the local DNS proxy. The engine's parts must
// neither crash nor grow without bound; each test prints the process's peak
// resident memory and its open file descriptors.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "dns/dns_proxy.hpp"
#include "dns_proxy_harness.hpp"
#include "log/logging.hpp"
#include "quillvane/testing/fake_dns_upstream.hpp"
#include "quillvane/testing/netns.hpp"
#include "tunnel_harness.hpp"
#include "tunnel_packets.hpp"

namespace core = quillvane::core;
namespace qe = quillvane::engine;
namespace qlog = quillvane::engine::log;
namespace qt = quillvane::testing;
using qe::testing::Bytes;
using qe::testing::TunnelHarness;
using qe::testing::UdpSocket;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a quarantine of 256 MiB by default,
// which would hide any growth of the code under test; a small one keeps
// resident memory meaningful here. Its shadow memory still adds to it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
constexpr long kShadowFactor = 2;
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer's shadow memory grows with every location touched.
constexpr long kShadowFactor = 4;
#else
constexpr long kShadowFactor = 1;
#endif

namespace {

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Open descriptors of the process. The directory is opened once: under a
// flood the descriptor table may be full, and counting must not need one.
class FdCounter {
 public:
  FdCounter() : dir_(::opendir("/proc/self/fd")) {}
  ~FdCounter() {
    if (dir_) ::closedir(dir_);
  }
  FdCounter(const FdCounter&) = delete;
  FdCounter& operator=(const FdCounter&) = delete;

  int count() const {
    if (!dir_) return -1;
    ::rewinddir(dir_);
    int n = 0;
    while (const dirent* e = ::readdir(dir_)) n += e->d_name[0] != '.';
    return n - 1;  // the directory's own
  }

 private:
  DIR* dir_;
};

// Resident memory and descriptors now and at their peak since start().
class Usage {
 public:
  void start() {
    base_rss_ = status_kib("VmRSS");
    base_fds_ = fds_.count();
    peak_fds_ = base_fds_;
  }
  void sample() { peak_fds_ = std::max(peak_fds_, fds_.count()); }
  long rss_growth_kib() const { return status_kib("VmRSS") - base_rss_; }
  int fds_now() const { return fds_.count(); }
  int base_fds() const { return base_fds_; }
  int peak_fds() const { return peak_fds_; }

  void report(const char* what) {
    sample();
    std::printf("[ usage    ] %s: peak resident %ld KiB (now %ld KiB, %+ld KiB since start), fds %d at start, "
                "peak %d, now %d\n",
                what, status_kib("VmHWM"), status_kib("VmRSS"), rss_growth_kib(), base_fds_, peak_fds_, fds_now());
    std::fflush(stdout);
  }

 private:
  FdCounter fds_;
  long base_rss_ = 0;
  int base_fds_ = 0;
  int peak_fds_ = 0;
};

bool logged(const qlog::ScopedCapture& capture, const std::string& line, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& m : capture.messages())
      if (m == line) return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A header promising `length` bytes of sealed body.
Bytes header_only(std::uint32_t seq, std::uint16_t length) {
  core::FrameHeader header;
  header.packet_type = core::PacketType::Data;
  header.seq = seq;
  header.length = length;
  const auto bytes = header.to_bytes();
  return Bytes(bytes.begin(), bytes.end());
}

class RelayFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_WITHOUT_NETNS();
    usage.start();
    auto h = TunnelHarness::create(false);
    ASSERT_TRUE(h) << h.error().message();
    harness = std::move(*h);
    auto st = harness->start();
    ASSERT_TRUE(st) << st.error().message();
  }

  // Ends the harness and checks that every descriptor of the session (TLS
  // connection, tunnel device, sockets) is closed again; `held` are the
  // test's own sockets, still open.
  void expect_all_closed(int held) {
    harness.reset();
    EXPECT_LE(usage.fds_now(), usage.base_fds() + held);
  }

  qlog::ScopedCapture capture;
  Usage usage;
  std::unique_ptr<TunnelHarness> harness;
};

TEST_F(RelayFaults, NodeResettingMidFrameEndsTheDownlinkAndThenTheUplink) {
  const auto frame = harness->node_frame(core::PacketType::Data, Bytes(200, 0x45));
  ASSERT_TRUE(harness->node_send(Bytes(frame.begin(), frame.begin() + 60)));
  std::this_thread::sleep_for(50ms);  // the half frame is read before the reset arrives
  harness->node_reset();
  ASSERT_TRUE(logged(capture, "隧道转发结束"));
  EXPECT_TRUE(logged(capture, "下行任务退出", 0ms));
  UdpSocket s(AF_INET);
  for (int i = 0; i < 40 && !logged(capture, "上行任务退出", 50ms); ++i) s.send_to_node("knock");
  EXPECT_TRUE(logged(capture, "上行任务退出", 0ms));
  usage.report("reset mid-frame");
  expect_all_closed(1);
}

TEST_F(RelayFaults, LengthPromisingMoreAndStallingKeepsTheUplinkGoingWithinBoundedMemory) {
  // The header announces 65,535 bytes; 100 follow, then nothing.
  Bytes stalled = header_only(1, 0xFFFF);
  stalled.resize(stalled.size() + core::NONCE_LEN + 100, 0xA5);
  ASSERT_TRUE(harness->node_send(stalled));
  UdpSocket s(AF_INET);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(s.send_to_node("still up " + std::to_string(i)));
    auto f = harness->node_read_frame(5s);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->seq, static_cast<std::uint32_t>(i + 1));
    std::this_thread::sleep_for(50ms);
  }
  // No time-out ends the wait: the downlink still waits for the rest.
  EXPECT_FALSE(harness->tunnel_ended());
  EXPECT_LT(usage.rss_growth_kib(), kShadowFactor * 32 * 1024);
  harness->node_close();
  ASSERT_TRUE(logged(capture, "隧道转发结束"));
  usage.report("stalled frame");
  expect_all_closed(1);
}

TEST_F(RelayFaults, HeartbeatFloodIsReadThroughAndTheNextPacketArrives) {
  UdpSocket receiver(AF_INET);
  const auto port = receiver.bind_to("10.8.0.2");
  ASSERT_NE(port, 0);
  constexpr int kFrames = 100'000;
  constexpr int kPerWrite = 1'000;
  long peak_growth = 0;
  for (int sent = 0; sent < kFrames; sent += kPerWrite) {
    Bytes batch;
    batch.reserve(kPerWrite * core::FRAME_OVERHEAD);
    for (int i = 0; i < kPerWrite; ++i) {
      const auto frame = harness->node_frame(core::PacketType::Heartbeat, {});
      batch.insert(batch.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(harness->node_send(batch)) << "after " << sent << " frames";
    usage.sample();
    peak_growth = std::max(peak_growth, usage.rss_growth_kib());
  }
  ASSERT_TRUE(harness->node_send(
      harness->node_frame(core::PacketType::Data, qe::testing::udp4(port, "after the flood"))));
  EXPECT_EQ(receiver.receive(10s), "after the flood");
  EXPECT_FALSE(harness->tunnel_ended());
  EXPECT_LT(peak_growth, kShadowFactor * 64 * 1024);
  usage.report("100,000 Heartbeat frames");
  expect_all_closed(1);
}

// The proxy inside a namespace of its own: 100,000 datagrams from loopback
// in a bounded loop, the upstream either answering or silent.
class DnsProxyFlood : public ::testing::TestWithParam<qt::FakeDnsUpstream::Mode> {};

TEST_P(DnsProxyFlood, HundredThousandDatagramsNeitherCrashNorGrowWithoutBound) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = qt::NetNamespace::create("df");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto entry = qt::ScopedNetnsEntry::enter(*ns);
  ASSERT_TRUE(entry.ok()) << entry.error().message();
  auto upstream = qt::FakeDnsUpstream::start("127.0.0.1", 0, GetParam());
  auto answering = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Answer);
  ASSERT_TRUE(upstream.ok() && answering.ok());

  qlog::ScopedCapture capture;
  Usage usage;
  usage.start();
  {
    // A proxy-list name goes to the flooded upstream; the probe name, on the
    // direct list, to an answering one, to show the proxy still serves.
    auto rules = std::make_shared<const qe::DomainRules>(
        qe::DomainRules::load("payload:\n  - 'probe.test'\n", "payload:\n  - 'flood.test'\n"));
    const auto port = qt::free_udp_port();
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    qe::test::ProxyRunner runner;
    runner.start(rules, {listen, (*upstream)->endpoint(), (*answering)->endpoint()});
    ASSERT_TRUE(logged(capture, "本地 DNS 代理已启动（" + listen + "）"));

    qe::test::UdpClient client;
    constexpr int kDatagrams = 100'000;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kDatagrams; ++i) {
      client.send_to(port, qt::make_dns_query(static_cast<std::uint16_t>(i), "flood.test"));
      // Pace by the loopback's buffer, not by time: a short pause now and
      // then lets the proxy's receive keep up, so the count is what arrives.
      if (i % 512 == 511) {
        usage.sample();
        std::this_thread::sleep_for(1ms);
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("[ flood    ] %d datagrams sent in %.2f s\n", kDatagrams, seconds);

    // Every query task ends by itself (an answer, or the 5-second time-out),
    // and then the proxy holds no more descriptors than before the flood.
    EXPECT_TRUE(qe::test::eventually([&] {
      usage.sample();
      return usage.fds_now() <= usage.base_fds() + 8;
    }, 30s)) << usage.fds_now() << " descriptors open, " << usage.base_fds() << " before";
    EXPECT_FALSE(runner.wait_result(0ms).has_value()) << "the proxy stopped";

    // Asked as a resolver asks: again after a second without an answer (the
    // first query may meet a receive buffer still full of the flood).
    qe::test::UdpClient prober;
    std::optional<Bytes> reply;
    for (int attempt = 0; attempt < 10 && !reply; ++attempt) {
      prober.send_to(port, qt::make_dns_query(0xBEEF, "probe.test"));
      reply = prober.receive(1s);
    }
    ASSERT_TRUE(reply.has_value()) << "no answer after the flood";
    ASSERT_GE(reply->size(), 2u);
    EXPECT_EQ((*reply)[0], 0xBE);
    EXPECT_EQ((*reply)[1], 0xEF);
    std::printf("[ flood    ] upstream saw %zu of %d queries\n", (*upstream)->query_count(), kDatagrams);
    usage.report(GetParam() == qt::FakeDnsUpstream::Mode::Answer ? "DNS flood, answering upstream"
                                                                 : "DNS flood, silent upstream");
    // At most the proxy's bound of pending queries holds a socket at once.
    EXPECT_LE(usage.peak_fds(), usage.base_fds() + static_cast<int>(qe::dns_proxy::kMaxPendingQueries) + 16);
    EXPECT_LT(usage.rss_growth_kib(), kShadowFactor * 64 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Upstreams, DnsProxyFlood,
                         ::testing::Values(qt::FakeDnsUpstream::Mode::Answer, qt::FakeDnsUpstream::Mode::Silent),
                         [](const auto& param_info) {
                           return param_info.param == qt::FakeDnsUpstream::Mode::Answer ? "Answering" : "Silent";
                         });

}  // namespace
