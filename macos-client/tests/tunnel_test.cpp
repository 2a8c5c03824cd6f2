// The relay tasks over an in-memory device and stream: the exact frames they
// send, what they write to the device, and every way they end.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <random>
#include <thread>

#include "log/logging.hpp"
#include "memory_tun_device.hpp"
#include "memory_tunnel_stream.hpp"
#include "quillvane/core/packet.hpp"
#include "relay/tunnel.hpp"

namespace core = quillvane::core;
namespace qlog = quillvane::engine::log;
namespace tunnel = quillvane::engine::tunnel;
using quillvane::engine::TunnelSession;
using quillvane::engine::testing::MemoryTunDevice;
using quillvane::engine::testing::MemoryTunnelStream;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// Every byte is set to `fill`; 8 gives a second key that cannot open frames sealed with the
// default 7.
core::SessionKey test_key(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return core::SessionKey::from_bytes(raw);
}

// 0x45 sets the version nibble to 4; every other byte is the tag, so packets can be told apart.
Bytes ipv4_packet(std::size_t len, std::uint8_t tag) {
  Bytes p(len, tag);
  p[0] = 0x45;
  return p;
}

// Prepends the family as four big-endian bytes, as the device reads and writes carry when
// family_header is on.
Bytes with_family(std::uint32_t family, const Bytes& packet) {
  Bytes out{static_cast<std::uint8_t>(family >> 24), static_cast<std::uint8_t>(family >> 16),
            static_cast<std::uint8_t>(family >> 8), static_cast<std::uint8_t>(family)};
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

// Encodes one frame and flags a failed encode through EXPECT.
Bytes frame(core::PacketType type, std::uint32_t seq, const Bytes& payload, const core::SessionKey& key) {
  auto f = core::encode_frame(type, seq, payload, key);
  EXPECT_TRUE(f);
  return *f;
}

// One frame as open_all found it: the header's type, seq and length, and the decrypted payload.
struct Opened {
  core::PacketType type;
  std::uint32_t seq;
  std::uint16_t length;
  Bytes payload;
};

// Splits a byte stream into frames and opens each.
std::vector<Opened> open_all(Bytes bytes, const core::SessionKey& key) {
  std::vector<Opened> out;
  std::size_t at = 0;
  // Stops once less than a header is left.
  while (bytes.size() - at >= core::HEADER_LEN) {
    core::HeaderBytes header;
    std::copy_n(bytes.begin() + static_cast<long>(at), core::HEADER_LEN, header.begin());
    auto h = core::decode_header(header);
    EXPECT_TRUE(h);
    if (!h) break;
    core::Nonce nonce;
    std::copy_n(bytes.begin() + static_cast<long>(at + core::HEADER_LEN), core::NONCE_LEN, nonce.begin());
    // The body starts FRAME_BODY_OFFSET bytes into the frame (after header and nonce) and spans
    // the header's length.
    std::span body(bytes.data() + at + core::FRAME_BODY_OFFSET, h->length);
    auto payload = core::open_frame_body(header, nonce, body, key);
    EXPECT_TRUE(payload);
    if (!payload) break;
    out.push_back({h->packet_type, h->seq, h->length, Bytes(payload->begin(), payload->end())});
    at += core::FRAME_BODY_OFFSET + h->length;
  }
  // Every byte must belong to a whole frame; a trailing partial frame fails here.
  EXPECT_EQ(at, bytes.size());
  return out;
}

// Runs the io_context on two threads (the engine's runtime is multi-threaded)
// for the length of a test.
class Relay : public ::testing::Test {
 protected:
  // Two threads run io; the work guard keeps them in run() while no task is queued.
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  // Dropping the guard and stopping io makes both run() calls return, so the joins end even with
  // detached relay tasks still pending.
  void TearDown() override {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // The uplink takes its key from the shared session, which is built from the fixture's key, and
  // draws seqs from that session.
  void spawn_uplink(bool family_header = true) {
    asio::co_spawn(io, tunnel::uplink(session->key, device, stream, session, family_header), asio::detached);
  }
  void spawn_downlink(bool family_header = true) {
    asio::co_spawn(io, tunnel::downlink(session->key, stream, device, family_header), asio::detached);
  }
  // Waits until the capture holds `message`.
  bool wait_logged(const std::string& message, std::chrono::milliseconds timeout = 3s) {
    // Polls the capture every 2 ms and returns true on the first exact match.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& m : capture.messages())
        if (m == message) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  qlog::ScopedCapture capture;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  // key is declared before session, so it is initialised first and session is built from it.
  core::SessionKey key = test_key();
  std::shared_ptr<TunnelSession> session = std::make_shared<TunnelSession>(key);
  std::shared_ptr<MemoryTunDevice> device = std::make_shared<MemoryTunDevice>(io.get_executor());
  std::shared_ptr<MemoryTunnelStream> stream = std::make_shared<MemoryTunnelStream>(io.get_executor());
};

// A 60-byte packet becomes 60 + FRAME_OVERHEAD = 98 bytes on the wire, so the waits count 98 and
// then 196 bytes.
TEST_F(Relay, A60ByteIpv4PacketBecomesDataFrameSeq1ThenSeq2) {
  auto first = ipv4_packet(60, 0xA1), second = ipv4_packet(60, 0xB2);
  spawn_uplink();
  device->inject(with_family(2, first));
  ASSERT_TRUE(stream->wait_written(98, 3s));
  device->inject(with_family(2, second));
  ASSERT_TRUE(stream->wait_written(2 * 98, 3s));
  auto bytes = stream->written();
  ASSERT_EQ(bytes.size(), 2u * 98);
  // Header on the wire: masked magic, version 1, type Data, seq, length 76.
  const std::uint8_t mask1 = core::magic_mask(1);
  // Magic bytes XORed with magic_mask(1), version 1, type byte 1, a big-endian seq of 1, and a
  // big-endian length of 76: the 60-byte payload plus 16.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
            (Bytes{static_cast<std::uint8_t>(0x42 ^ mask1), static_cast<std::uint8_t>(0x43 ^ mask1), 1, 1, 0, 0, 0, 1,
                   0, 76}));
  auto frames = open_all(bytes, key);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, core::PacketType::Data);
  EXPECT_EQ(frames[0].seq, 1u);
  EXPECT_EQ(frames[0].payload, first);
  EXPECT_EQ(frames[1].seq, 2u);
  EXPECT_EQ(frames[1].payload, second);
  // tx_seq equals the last seq sent, since the uplink draws it from the shared session.
  EXPECT_EQ(session->tx_seq.load(), 2u);
}

TEST_F(Relay, PacketsReadyTogetherGoOutInOrderWithConsecutiveSeqs) {
  std::vector<Bytes> packets;
  std::size_t total = 0;
  // Packets of 40, 47, … up to 1,433 bytes, all injected before the uplink starts, so they are
  // ready together.
  for (int i = 0; i < 200; ++i) {
    packets.push_back(ipv4_packet(40 + static_cast<std::size_t>(i) * 7, static_cast<std::uint8_t>(i)));
    device->inject(with_family(2, packets.back()));
    total += packets.back().size() + core::FRAME_OVERHEAD;
  }
  spawn_uplink();
  ASSERT_TRUE(stream->wait_written(total, 3s));
  auto frames = open_all(stream->written(), key);
  ASSERT_EQ(frames.size(), packets.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].seq, i + 1);
    EXPECT_EQ(frames[i].payload, packets[i]);
  }
  // Fewer writes than packets shows that frames were gathered into buffers.
  EXPECT_LT(stream->write_calls(), packets.size());  // gathered, not one write each
}

// A buffer of frames ends where a device read (a train of segments) ends,
// not in its middle, however long the train.
TEST_F(Relay, AnUplinkWriteEndsWhereADeviceReadEnds) {
  constexpr std::size_t kTrain = 60;  // 60 frames of 1,338 bytes: beyond 64 KiB
  std::size_t total = 0;
  for (std::uint8_t train = 0; train < 2; ++train) {
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < kTrain; ++i) {
      packets.push_back(with_family(2, ipv4_packet(1300, static_cast<std::uint8_t>(train * kTrain + i))));
      total += 1300 + core::FRAME_OVERHEAD;
    }
    device->inject_train(std::move(packets));
  }
  spawn_uplink();
  ASSERT_TRUE(stream->wait_written(total, 3s));
  // Two writes of 60 × 1,338 = 80,280 bytes each: one per train, not split at 64 KiB and not
  // merged with the other train.
  EXPECT_EQ(stream->write_sizes(), (std::vector<std::size_t>(2, kTrain * (1300 + core::FRAME_OVERHEAD))));
  auto frames = open_all(stream->written(), key);
  ASSERT_EQ(frames.size(), 2 * kTrain);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].seq, i + 1);
}

// An io_context run by a thread of its own: the device halves' lane, as the
// engine gives them one.
class DeviceThread {
 public:
  // thread_ is declared last, so io and work_ exist before the thread calls io.run().
  DeviceThread() : thread_([this] { io.run(); }) {}
  // Releases the guard and stops io so run() returns, then joins.
  ~DeviceThread() {
    work_.reset();
    io.stop();
    thread_.join();
  }
  asio::io_context io{1};

 private:
  // Keeps run() from returning while no work is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io);
  std::thread thread_;
};

// Several buffers' worth of packets of every size, in both directions, with
// the device halves on the stream's strand and on a thread of their own:
// every packet arrives once, whole and in order (uplink: consecutive seqs;
// downlink: frames cut at random places, so frames straddle buffers).
TEST_F(Relay, ManyBuffersOfPacketsKeepTheirOrderWhereverTheDeviceHalvesRun) {
  // Fixed seed, so sizes and cut points repeat from run to run.
  std::mt19937 rng(7);
  std::vector<Bytes> packets;
  for (int i = 0; i < 2500; ++i) {
    // Every 50th packet is 20 to 9,019 bytes long; the rest are 20 to 1,419.
    std::size_t len = 20 + rng() % (i % 50 == 0 ? 9000 : 1400);
    packets.push_back(ipv4_packet(len, static_cast<std::uint8_t>(rng())));
  }
  DeviceThread device_thread;
  // The same packets make two passes: first with a default-constructed (empty) executor as lane,
  // then with the device thread's executor.
  for (bool own_thread : {false, true}) {
    SCOPED_TRACE(own_thread ? "device thread" : "stream's strand");
    const asio::any_io_executor lane =
        own_thread ? asio::any_io_executor(device_thread.io.get_executor()) : asio::any_io_executor();

    auto up_device = std::make_shared<MemoryTunDevice>(io.get_executor());
    auto up_stream = std::make_shared<MemoryTunnelStream>(io.get_executor());
    auto up_session = std::make_shared<TunnelSession>(key);
    std::size_t total = 0;
    for (const auto& p : packets) {
      up_device->inject(with_family(2, p));
      total += p.size() + core::FRAME_OVERHEAD;
    }
    // Fresh device, stream and session each pass, so seqs restart at 1.
    asio::co_spawn(io, tunnel::uplink(key, up_device, up_stream, up_session, true, lane), asio::detached);
    ASSERT_TRUE(up_stream->wait_written(total, 20s));
    auto frames = open_all(up_stream->written(), key);
    ASSERT_EQ(frames.size(), packets.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].seq, i + 1);
      ASSERT_EQ(frames[i].payload, packets[i]);
    }

    auto down_device = std::make_shared<MemoryTunDevice>(io.get_executor());
    auto down_stream = std::make_shared<MemoryTunnelStream>(io.get_executor());
    Bytes wire;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      auto f = frame(core::PacketType::Data, static_cast<std::uint32_t>(i + 1), packets[i], key);
      wire.insert(wire.end(), f.begin(), f.end());
    }
    for (std::size_t at = 0; at < wire.size();) {
      // Cuts of 1 to 70,000 bytes, so frames straddle the fed chunks.
      std::size_t n = std::min<std::size_t>(wire.size() - at, 1 + rng() % 70000);
      down_stream->feed(Bytes(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + n)));
      at += n;
    }
    asio::co_spawn(io, tunnel::downlink(key, down_stream, down_device, true, lane), asio::detached);
    ASSERT_TRUE(down_device->wait_written(packets.size(), 20s));
    auto written = down_device->written();
    ASSERT_EQ(written.size(), packets.size());
    // Each device write is one whole packet with family 2 prepended.
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], with_family(2, packets[i]));

    // Both end, each stopping its other half.
    up_device->close_reads();
    down_stream->end_input(asio::error::eof);
    // The capture is shared by both passes, so the second pass's 4 includes the first pass's 2.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         capture.messages().size() < (own_thread ? 4u : 2u) && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(capture.messages().size(), own_thread ? 4u : 2u);
  }
}

// A read is sent whole when it is too short to hold the family header, and a family value of 30 is
// stripped without being checked.
TEST_F(Relay, ShortReadsAreSentWholeAndFamilyHeaderIsNotLookedAt) {
  spawn_uplink();
  device->inject({0, 0, 0});                          // 3 bytes: sent whole
  device->inject(with_family(30, ipv4_packet(20, 1)));  // header dropped unread
  // 3 + 20 + 2 × 38 bytes of overhead = 99 bytes.
  ASSERT_TRUE(stream->wait_written(3 + 20 + 2 * core::FRAME_OVERHEAD, 3s));
  auto frames = open_all(stream->written(), key);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, (Bytes{0, 0, 0}));
  EXPECT_EQ(frames[1].payload, ipv4_packet(20, 1));
}

// With family_header false, the whole read is the payload: 30 + FRAME_OVERHEAD bytes are written.
TEST_F(Relay, WithoutTheFamilyHeaderFlagEveryByteIsPayload) {
  spawn_uplink(false);
  device->inject(ipv4_packet(30, 3));
  ASSERT_TRUE(stream->wait_written(30 + core::FRAME_OVERHEAD, 3s));
  EXPECT_EQ(open_all(stream->written(), key).at(0).payload, ipv4_packet(30, 3));
}

// Closed device reads and failing stream writes both end the uplink with the same exit message.
TEST_F(Relay, UplinkEndsOnDeviceErrorOrStreamError) {
  spawn_uplink();
  device->close_reads();
  ASSERT_TRUE(wait_logged("上行任务退出"));

  auto stream2 = std::make_shared<MemoryTunnelStream>(io.get_executor());
  auto device2 = std::make_shared<MemoryTunDevice>(io.get_executor());
  // Every write fails with broken_pipe, so the first frame's write ends this second uplink.
  stream2->fail_writes(asio::error::broken_pipe);
  asio::co_spawn(io, tunnel::uplink(key, device2, stream2, session, true), asio::detached);
  device2->inject(with_family(2, ipv4_packet(60, 1)));
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (capture.messages().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // One exit message from each uplink, in the shared capture.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"上行任务退出", "上行任务退出"}));
}

TEST_F(Relay, AnOversizedPacketIsRefusedWithAWarning) {
  spawn_uplink();
  // The device read is 65,535 bytes, and the payload is 65,531 after the header. 65,519 is the
  // largest payload whose length field (payload + 16) still fits 65,535.
  device->inject(with_family(2, ipv4_packet(65531, 1)));  // 65,531 > 65,519
  ASSERT_TRUE(wait_logged("上行任务退出"));
  auto records = capture.records();
  // Exactly two records: the warning from the failed encode and the uplink's exit message.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, qlog::Level::Warn);
  EXPECT_EQ(records[0].target, "quillvane_macos::tunnel");
  // rfind at position 0 compares the prefix only; the crypto error text after it is not checked.
  EXPECT_EQ(records[0].message.rfind("编码帧失败: 加密错误: ", 0), 0u) << records[0].message;
  // The uplink ends rather than skipping the packet, so nothing reaches the stream.
  EXPECT_TRUE(stream->written().empty());
}

// A version nibble of 6 gets family 30, and both 4 and 0 get family 2.
TEST_F(Relay, DownlinkWritesFamilyHeaderFromTheVersionNibble) {
  Bytes v6(48, 0x11), v4(40, 0x22), v0(30, 0x33);
  v6[0] = 0x60;
  v4[0] = 0x45;
  v0[0] = 0x00;
  Bytes input;
  for (auto* p : {&v6, &v4, &v0}) {
    // The downlink accepts the same seq on every frame.
    auto f = frame(core::PacketType::Data, 9, *p, key);  // seq is not examined
    input.insert(input.end(), f.begin(), f.end());
  }
  stream->feed(input);
  spawn_downlink();
  ASSERT_TRUE(device->wait_written(3, 3s));
  auto w = device->written();
  EXPECT_EQ(w[0], with_family(30, v6));
  EXPECT_EQ(w[1], with_family(2, v4));
  EXPECT_EQ(w[2], with_family(2, v0));
}

// Empty Data, Heartbeat and Control frames write nothing. The later Data frame shows the downlink
// is still reading, and an empty capture shows it never exited.
TEST_F(Relay, EmptyDataHeartbeatAndControlChangeNothingAndTheDownlinkGoesOn) {
  for (auto f : {frame(core::PacketType::Data, 1, {}, key), frame(core::PacketType::Heartbeat, 2, {}, key),
                 frame(core::PacketType::Control, 3, Bytes{'1', '0', '/', '1'}, key)})
    stream->feed(f);
  spawn_downlink();
  // Gives the first three frames time to be handled before the device is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(device->written().empty());
  stream->feed(frame(core::PacketType::Data, 4, ipv4_packet(20, 5), key));
  ASSERT_TRUE(device->wait_written(1, 3s));
  EXPECT_EQ(device->written()[0], with_family(2, ipv4_packet(20, 5)));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Relay, FramesSplitIntoSingleBytesAreReassembled) {
  auto f = frame(core::PacketType::Data, 1, ipv4_packet(100, 9), key);
  // Each byte is fed as its own chunk, so the frame arrives one byte per read.
  for (auto b : f) stream->feed({b});
  spawn_downlink();
  ASSERT_TRUE(device->wait_written(1, 3s));
  EXPECT_EQ(device->written()[0], with_family(2, ipv4_packet(100, 9)));
}

// A device that joins packets gets them while the stream holds more, and
// before the downlink waits.
TEST_F(Relay, PacketsOfFramesReadyInSeveralReadsGoToTheDeviceTogether) {
  // With writes held, the device joins packets; flushes() lists how many packets each flush
  // carried.
  device->hold_writes();
  for (std::uint8_t tag = 1; tag <= 3; ++tag) stream->feed(frame(core::PacketType::Data, tag, ipv4_packet(40, tag), key));
  spawn_downlink();
  ASSERT_TRUE(device->wait_written(3, 3s));
  // The three frames were all fed before start, so they leave in one flush of 3.
  EXPECT_EQ(device->flushes(), std::vector<std::size_t>{3});

  // Nothing more is here: what came in goes out before the downlink waits.
  Bytes two = frame(core::PacketType::Data, 4, ipv4_packet(40, 4), key);
  Bytes fifth = frame(core::PacketType::Data, 5, ipv4_packet(40, 5), key);
  two.insert(two.end(), fifth.begin(), fifth.end());
  stream->feed(two);
  ASSERT_TRUE(device->wait_written(5, 3s));
  // Two frames in one chunk make one flush of 2.
  EXPECT_EQ(device->flushes(), (std::vector<std::size_t>{3, 2}));

  // A frame split across reads with a pause between them: the start of the
  // next frame is here, its rest not yet. What came whole goes out before
  // the downlink waits for the rest (a node may pause mid-frame, TCP may
  // lose the segment that holds it).
  Bytes sixth = frame(core::PacketType::Data, 6, ipv4_packet(40, 6), key);
  Bytes seventh = frame(core::PacketType::Data, 7, ipv4_packet(40, 7), key);
  // The seventh frame is cut after 20 bytes. The sixth is flushed alone before the downlink waits
  // for the rest, and then the seventh follows in a flush of 1.
  const auto cut = seventh.begin() + 20;
  sixth.insert(sixth.end(), seventh.begin(), cut);
  stream->feed(sixth);
  ASSERT_TRUE(device->wait_written(6, 3s));
  EXPECT_EQ(device->flushes(), (std::vector<std::size_t>{3, 2, 1}));
  stream->feed(Bytes(cut, seventh.end()));
  ASSERT_TRUE(device->wait_written(7, 3s));
  EXPECT_EQ(device->flushes(), (std::vector<std::size_t>{3, 2, 1, 1}));
  auto w = device->written();
  for (std::uint8_t tag = 1; tag <= 7; ++tag) EXPECT_EQ(w.at(tag - 1u), with_family(2, ipv4_packet(40, tag)));
  EXPECT_TRUE(capture.messages().empty());
}

// A stream that promises more than it has: its next read fails.
class OverpromisingStream final : public tunnel::TunnelStream {
 public:
  // Forwards reads, writes and the executor to the memory stream.
  explicit OverpromisingStream(std::shared_ptr<MemoryTunnelStream> inner) : inner_(std::move(inner)) {}
  asio::awaitable<tunnel::IoResult> read_some(std::span<std::uint8_t> into) override { return inner_->read_some(into); }
  asio::awaitable<tunnel::IoResult> write_all(std::span<const std::uint8_t> bytes) override {
    return inner_->write_all(bytes);
  }
  asio::any_io_executor relay_executor() override { return inner_->relay_executor(); }
  // Always reports that the next read needs no wait, even after the inner stream has ended.
  asio::awaitable<bool> more_ready() override { co_return true; }

 private:
  std::shared_ptr<MemoryTunnelStream> inner_;
};

// Each case ends the stream with a held packet not yet flushed; that packet must still reach the
// device.
TEST_F(Relay, HeldPacketsGoOutWhenTheDownlinkEnds) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::error_code end;
  } cases[] = {
      {"end of stream", {frame(core::PacketType::Data, 1, ipv4_packet(40, 1), key)}, asio::error::eof},
      {"stream error", {frame(core::PacketType::Data, 1, ipv4_packet(40, 1), key)}, asio::error::connection_reset},
      {"close",
       {frame(core::PacketType::Data, 1, ipv4_packet(40, 1), key), frame(core::PacketType::Close, 2, {}, key)},
       asio::error::eof},
  };
  for (const auto& c : cases) {
    qlog::ScopedCapture local;
    auto dev = std::make_shared<MemoryTunDevice>(io.get_executor());
    auto in = std::make_shared<MemoryTunnelStream>(io.get_executor());
    dev->hold_writes();
    for (const auto& chunk : c.chunks) in->feed(chunk);
    in->end_input(c.end);
    // Because more_ready always says true, the downlink reads on past the end and meets the
    // failure there.
    auto promising = std::make_shared<OverpromisingStream>(in);
    asio::co_spawn(io, tunnel::downlink(key, promising, dev, true), asio::detached);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (local.messages().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(local.messages(), std::vector<std::string>{"下行任务退出"}) << c.name;
    EXPECT_EQ(dev->written(), std::vector<Bytes>{with_family(2, ipv4_packet(40, 1))}) << c.name;
  }
}

// Every way the downlink ends: quietly, with its exit line only, and nothing
// after the bad frame reaches the device.
TEST_F(Relay, DownlinkEndsOnCloseAndOnEveryBrokenFrame) {
  // Each case puts a bad frame between two good ones. Only the first good packet reaches the
  // device, and the downlink logs its exit message and nothing more.
  auto good = frame(core::PacketType::Data, 1, ipv4_packet(20, 1), key);
  auto broken_tag = good;
  // Flips the frame's last byte, at the end of the body.
  broken_tag.back() ^= 1;
  auto bad_magic = good;
  // Breaks the first magic byte.
  bad_magic[0] ^= 0xFF;
  auto bad_type = good;
  // Byte 3 is the type; 5 is not a known type.
  bad_type[3] = 5;
  auto short_body = good;
  // Sets the big-endian length in bytes 8–9 to 15, less than the 16 even an empty payload's body
  // holds.
  short_body[8] = 0;
  short_body[9] = 15;
  // Sealed with the all-8 key, so it cannot be opened with the fixture's key.
  auto other_key = frame(core::PacketType::Data, 1, ipv4_packet(20, 1), test_key(8));
  struct Case {
    const char* name;
    Bytes bad;
  } cases[] = {{"close", frame(core::PacketType::Close, 2, {}, key)},
               {"broken tag", broken_tag},
               {"bad magic", bad_magic},
               {"unknown type", bad_type},
               {"short body", short_body},
               {"other key", other_key}};
  for (const auto& c : cases) {
    qlog::ScopedCapture local;
    auto dev = std::make_shared<MemoryTunDevice>(io.get_executor());
    auto in = std::make_shared<MemoryTunnelStream>(io.get_executor());
    Bytes input = good;
    input.insert(input.end(), c.bad.begin(), c.bad.end());
    input.insert(input.end(), good.begin(), good.end());
    in->feed(input);
    asio::co_spawn(io, tunnel::downlink(key, in, dev, true), asio::detached);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (local.messages().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(local.messages(), std::vector<std::string>{"下行任务退出"}) << c.name;
    EXPECT_EQ(dev->written().size(), 1u) << c.name;
  }
}

// First case: 15 bytes of a frame and then end-of-stream, so the stream ends mid-frame. Second
// case: a whole frame whose device write fails.
TEST_F(Relay, DownlinkEndsOnEndOfStreamMidFrameAndOnDeviceWriteError) {
  auto f = frame(core::PacketType::Data, 1, ipv4_packet(20, 1), key);
  stream->feed(Bytes(f.begin(), f.begin() + 15));
  stream->end_input(asio::error::eof);
  spawn_downlink();
  ASSERT_TRUE(wait_logged("下行任务退出"));

  qlog::ScopedCapture local;
  auto dev = std::make_shared<MemoryTunDevice>(io.get_executor());
  auto in = std::make_shared<MemoryTunnelStream>(io.get_executor());
  dev->fail_writes(true);
  in->feed(f);
  asio::co_spawn(io, tunnel::downlink(key, in, dev, true), asio::detached);
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (local.messages().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(local.messages(), std::vector<std::string>{"下行任务退出"});
}

TEST_F(Relay, CloseEndsRunTunnelWhileTheUplinkGoesOn) {
  stream->feed(frame(core::PacketType::Close, 1, {}, key));
  auto done = std::make_shared<std::atomic<bool>>(false);
  // done is shared with the completion handler, which sets it when run_tunnel returns.
  asio::co_spawn(io, tunnel::run_tunnel(device, stream, session), [done](std::exception_ptr) { *done = true; });
  ASSERT_TRUE(wait_logged("隧道转发结束"));
  // The line comes just before run_tunnel returns, on the relay's thread.
  for (auto deadline = std::chrono::steady_clock::now() + 3s; !*done && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(*done);
  // The downlink exits first; run_tunnel logs its end line just before it returns.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"下行任务退出", "隧道转发结束"}));
  // The uplink still relays until its own end.
  device->inject(with_family(2, ipv4_packet(60, 1)));
  ASSERT_TRUE(stream->wait_written(98, 3s));
  EXPECT_EQ(open_all(stream->written(), key).at(0).seq, 1u);
  device->close_reads();
  ASSERT_TRUE(wait_logged("上行任务退出"));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"下行任务退出", "隧道转发结束", "上行任务退出"}));
}

// Fixed seed, 50 rounds of 1 to 4,096 random bytes followed by end-of-stream. Each round must end
// with the exit message alone and write nothing to the device.
TEST_F(Relay, GarbageFromThePeerEndsTheDownlinkWithoutHarm) {
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    qlog::ScopedCapture local;
    auto dev = std::make_shared<MemoryTunDevice>(io.get_executor());
    auto in = std::make_shared<MemoryTunnelStream>(io.get_executor());
    Bytes junk(1 + rng() % 4096);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    in->feed(junk);
    in->end_input(asio::error::eof);
    asio::co_spawn(io, tunnel::downlink(key, in, dev, true), asio::detached);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (local.messages().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(local.messages(), std::vector<std::string>{"下行任务退出"});
    EXPECT_TRUE(dev->written().empty());
  }
}

}  // namespace
