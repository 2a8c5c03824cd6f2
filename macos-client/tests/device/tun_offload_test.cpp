// The Linux device's offloads in user space: a train of TCP segments from
// the kernel becomes the packets the kernel's own segmentation would make,
// unfinished checksums are finished, and consecutive segments written
// together are joined into one write that splits back into the same packets.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "device/tun_offload.hpp"

namespace off = quillvane::engine::device::offload;
using Bytes = std::vector<std::uint8_t>;

namespace {

// TCP flag bits of header byte 13, which is byte 33 of a packet with a 20-byte IPv4 header.
constexpr std::uint8_t kAck = 0x10, kPsh = 0x08, kCwr = 0x80, kSyn = 0x02;
constexpr std::size_t kTcpHeaderLen = 32;  // with a 12-byte timestamp option, as Linux sends
// Segment size for trains, so 2*kMss+100 bytes of payload split into 1248, 1248 and 100.
constexpr std::size_t kMss = 1248;

// Big-endian readers and writers at byte offsets into a packet.
std::uint16_t get16(const Bytes& p, std::size_t at) { return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]); }
std::uint32_t get32(const Bytes& p, std::size_t at) {
  return std::uint32_t{get16(p, at)} << 16 | get16(p, at + 2);
}
void put16(Bytes& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& p, std::size_t at, std::uint32_t v) {
  put16(p, at, static_cast<std::uint16_t>(v >> 16));
  put16(p, at + 2, static_cast<std::uint16_t>(v));
}

// Checksums written out the plain way of RFC 1071, independent of the code
// under test.
std::uint32_t sum_words(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  return sum;
}
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}
// Pseudo-header sum: the source and destination addresses at bytes 12 to 19, the protocol number,
// and the layer-4 length, which is the packet size minus the 20-byte IPv4 header.
std::uint32_t pseudo(const Bytes& p, std::uint8_t proto) {
  return sum_words(p.data() + 12, 8) + proto + static_cast<std::uint32_t>(p.size() - 20);
}
// A correct checksum makes the folded sum of all covered words, the checksum included, equal
// 0xFFFF.
bool ip_checksum_ok(const Bytes& p) { return fold(sum_words(p.data(), 20)) == 0xFFFF; }
bool l4_checksum_ok(const Bytes& p, std::uint8_t proto) {
  return fold(sum_words(p.data() + 20, p.size() - 20, pseudo(p, proto))) == 0xFFFF;
}
// Zeroes and refills the IP checksum at bytes 10 and 11 and the TCP checksum at bytes 36 and 37,
// which is offset 16 in the TCP header.
void set_checksums(Bytes& p) {
  p[10] = p[11] = 0;
  put16(p, 10, static_cast<std::uint16_t>(~fold(sum_words(p.data(), 20))));
  p[36] = p[37] = 0;
  put16(p, 36, static_cast<std::uint16_t>(~fold(sum_words(p.data() + 20, p.size() - 20, pseudo(p, 6)))));
}

// A TCP/IPv4 packet 10.8.0.1:5201 -> 10.8.0.2:40000 with a timestamp
// option, `payload` bytes counting up from `first`, both checksums right.
Bytes tcp4(std::uint32_t seq, std::size_t payload, std::uint8_t flags = kAck, std::uint8_t first = 0) {
  Bytes p(20 + kTcpHeaderLen + payload);
  p[0] = 0x45;
  put16(p, 2, static_cast<std::uint16_t>(p.size()));
  put16(p, 4, 0x1234);
  p[6] = 0x40;  // DF
  p[8] = 64;
  p[9] = 6;
  const std::uint8_t addrs[8] = {10, 8, 0, 1, 10, 8, 0, 2};
  std::memcpy(p.data() + 12, addrs, 8);
  put16(p, 20, 5201);
  put16(p, 22, 40000);
  put32(p, 24, seq);
  put32(p, 28, 777);
  // Data offset in 32-bit words: 32/4 = 8, in the high nibble.
  p[32] = static_cast<std::uint8_t>((kTcpHeaderLen / 4) << 4);
  p[33] = flags;
  put16(p, 34, 502);
  // Two NOP bytes, then the option of kind 8 and length 10, with values 42 and 7.
  const std::uint8_t ts[12] = {1, 1, 8, 10, 0, 0, 0, 42, 0, 0, 0, 7};
  std::memcpy(p.data() + 40, ts, 12);
  // Payload bytes count up from first and wrap at 256, so joined segments can be compared with an
  // iota sequence.
  for (std::size_t i = 0; i < payload; ++i) p[52 + i] = static_cast<std::uint8_t>(first + i);
  set_checksums(p);
  return p;
}

Bytes with_vnet(const off::VnetHeader& h, const Bytes& packet) {
  Bytes out(off::kVnetHeaderLen);
  off::write_vnet_header(out.data(), h);
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

// Loads one read into a ReadSplitter and collects each packet it gives until next returns nullopt.
std::vector<Bytes> split_all(Bytes read) {
  off::ReadSplitter splitter;
  splitter.load(read);
  std::vector<Bytes> out;
  Bytes buffer(65535);
  while (auto n = splitter.next(buffer)) out.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(*n));
  return out;
}

// What the kernel hands over for a large write of a TCP socket: one packet
// with the whole payload, the TCP checksum left as the pseudo-header sum.
Bytes tso_read(std::uint32_t seq, std::size_t payload, std::uint8_t flags) {
  Bytes p = tcp4(seq, payload, flags);
  p[36] = p[37] = 0;
  // The checksum field holds the folded pseudo-header sum, not inverted, which is the partial
  // value left for whoever finishes the checksum.
  put16(p, 36, fold(pseudo(p, 6)));
  // The vnet header asks for checksum completion and TCPv4 segmentation into kMss-sized pieces,
  // with a 52-byte header to repeat and the checksum at 20+16.
  return with_vnet({off::kNeedsChecksum, off::kGsoTcpV4, 20 + kTcpHeaderLen, kMss, 20, 16}, p);
}

// 2*1248+100 payload bytes become three packets. Sequence numbers advance by kMss and IP ids by
// one. CWR stays only on the first packet and PSH only on the last. Every packet has both
// checksums valid, and the payloads rejoin in order.
TEST(TunOffloadRead, ATrainOfSegmentsBecomesPacketsOfTheSegmentSize) {
  const std::size_t payload = 2 * kMss + 100;
  auto segments = split_all(tso_read(1000, payload, kAck | kPsh | kCwr));
  ASSERT_EQ(segments.size(), 3u);
  Bytes joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Bytes& s = segments[i];
    SCOPED_TRACE(i);
    const std::size_t len = i < 2 ? kMss : 100;
    ASSERT_EQ(s.size(), 20 + kTcpHeaderLen + len);
    EXPECT_EQ(get16(s, 2), s.size());
    EXPECT_EQ(get16(s, 4), 0x1234 + i);  // ids count up, as the kernel's do
    EXPECT_EQ(get32(s, 24), 1000 + i * kMss);
    EXPECT_EQ(s[33] & kPsh, i == 2 ? kPsh : 0);
    EXPECT_EQ(s[33] & kCwr, i == 0 ? kCwr : 0);
    EXPECT_TRUE(ip_checksum_ok(s));
    EXPECT_TRUE(l4_checksum_ok(s, 6));
    joined.insert(joined.end(), s.begin() + 52, s.end());
  }
  Bytes expected(payload);
  std::iota(expected.begin(), expected.end(), std::uint8_t{0});
  EXPECT_EQ(joined, expected);
}

TEST(TunOffloadRead, AnUnfinishedChecksumIsFinished) {
  // UDP 10.8.0.2:5555 -> 10.8.0.1:9, "hello", checksum field = pseudo-header sum.
  Bytes p = {0x45, 0, 0, 33, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 8, 0, 2, 10, 8, 0, 1,
             0x15, 0xB3, 0, 9, 0, 13, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  // The IP checksum is complete, while the UDP checksum at bytes 26 and 27 gets only the
  // pseudo-header sum, as with checksum offload.
  put16(p, 10, static_cast<std::uint16_t>(~fold(sum_words(p.data(), 20))));
  put16(p, 26, fold(pseudo(p, 17)));
  auto packets = split_all(with_vnet({off::kNeedsChecksum, off::kGsoNone, 0, 0, 20, 6}, p));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(l4_checksum_ok(packets[0], 17));
  EXPECT_EQ(Bytes(packets[0].begin() + 28, packets[0].end()), Bytes(p.begin() + 28, p.end()));
}

// An all-zero vnet header passes the packet through byte for byte. Other GSO kinds, a train whose
// IP length disagrees with the bytes read, and a checksum placed past the end (60+16 in a 62-byte
// packet) each make the read yield nothing.
TEST(TunOffloadRead, PlainPacketsPassUnchangedAndUnknownKindsAreDropped) {
  Bytes p = tcp4(5, 10);
  EXPECT_EQ(split_all(with_vnet({}, p)), std::vector<Bytes>{p});
  // TCP over IPv6 and UDP segmentation are never enabled on the device.
  EXPECT_TRUE(split_all(with_vnet({off::kNeedsChecksum, 4, 52, kMss, 40, 16}, p)).empty());
  EXPECT_TRUE(split_all(with_vnet({0, 5, 28, kMss, 20, 6}, p)).empty());
  // A train whose length field does not match what was read (cut short).
  Bytes cut = tso_read(1, 2 * kMss, kAck);
  cut.erase(cut.end() - 10, cut.end());
  EXPECT_TRUE(split_all(cut).empty());
  // A checksum field beyond the packet.
  EXPECT_TRUE(split_all(with_vnet({off::kNeedsChecksum, off::kGsoNone, 0, 0, 60, 16}, p)).empty());
}

// next cuts a packet to the buffer's size, returning 100 for a 100-byte buffer, and drops the rest
// of it. The following call gives the second whole 52+1248-byte segment, and then nothing is left.
TEST(TunOffloadRead, APacketLargerThanTheBufferIsCut) {
  off::ReadSplitter splitter;
  Bytes read = tso_read(1, 2 * kMss, kAck);
  splitter.load(read);
  Bytes small(100);
  EXPECT_EQ(splitter.next(small), std::optional<std::size_t>(100));
  Bytes big(65535);
  EXPECT_EQ(splitter.next(big), std::optional<std::size_t>(20 + kTcpHeaderLen + kMss));
  EXPECT_EQ(splitter.next(big), std::nullopt);
}

// Three consecutive segments with consecutive ids join into one write: a vnet header for TCPv4
// segmentation at kMss, one 52-byte header, and 1248+1248+300 payload bytes. The read splitter
// turns that write back into the identical segments.
TEST(TunOffloadWrite, ConsecutiveSegmentsJoinAndSplitBackIntoTheSame) {
  std::vector<Bytes> segments = {tcp4(1000, kMss, kAck, 0), tcp4(1000 + kMss, kMss, kAck, 0xE0),
                                 tcp4(1000 + 2 * kMss, 300, kAck | kPsh, 0xC0)};
  // Ids as the sender's kernel gives them.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    put16(segments[i], 4, static_cast<std::uint16_t>(0x1234 + i));
    set_checksums(segments[i]);
  }
  off::WriteCoalescer coalescer;
  for (const auto& s : segments) EXPECT_TRUE(coalescer.add(s));
  auto write = coalescer.take();
  EXPECT_TRUE(coalescer.empty());
  ASSERT_GT(write.size(), off::kVnetHeaderLen);
  const auto h = off::read_vnet_header(write.data());
  EXPECT_EQ(h.gso_type, off::kGsoTcpV4);
  EXPECT_EQ(h.flags, off::kNeedsChecksum);
  EXPECT_EQ(h.gso_size, kMss);
  EXPECT_EQ(h.hdr_len, 20 + kTcpHeaderLen);
  EXPECT_EQ(h.csum_start, 20);
  EXPECT_EQ(h.csum_offset, 16);
  EXPECT_EQ(write.size(), off::kVnetHeaderLen + 20 + kTcpHeaderLen + 2 * kMss + 300);
  EXPECT_EQ(split_all(Bytes(write.begin(), write.end())), segments);
}

// A single segment is written with an all-zero vnet header and its bytes unchanged.
TEST(TunOffloadWrite, ALoneSegmentIsWrittenUnchanged) {
  Bytes s = tcp4(1, 500);
  off::WriteCoalescer coalescer;
  ASSERT_TRUE(coalescer.add(s));
  auto write = coalescer.take();
  EXPECT_EQ(Bytes(write.begin(), write.begin() + off::kVnetHeaderLen), Bytes(off::kVnetHeaderLen, 0));
  EXPECT_EQ(Bytes(write.begin() + off::kVnetHeaderLen, write.end()), s);
}

// A second segment is refused whenever splitting could not give it back exactly, and the first
// segment is then written alone.
TEST(TunOffloadWrite, OnlySegmentsTheKernelWouldTakeOneByOneAreJoined) {
  const Bytes first = tcp4(1000, kMss);
  auto changed = [&](auto change) {
    Bytes p = tcp4(1000 + kMss, kMss);
    change(p);
    set_checksums(p);
    return p;
  };
  Bytes bad_checksum = tcp4(1000 + kMss, kMss);
  // Byte 60 lies in the payload, so flipping a bit there breaks only the TCP checksum.
  bad_checksum[60] ^= 1;
  struct Case {
    const char* what;
    Bytes next;
  } cases[] = {
      {"a gap in the sequence", tcp4(1000 + kMss + 1, kMss)},
      {"a longer segment", tcp4(1000 + kMss, kMss + 1)},
      {"no payload", tcp4(1000 + kMss, 0)},
      {"a SYN", tcp4(1000 + kMss, kMss, kAck | kSyn)},
      {"a broken TCP checksum", bad_checksum},
      {"another port", changed([](Bytes& p) { put16(p, 22, 40001); })},
      {"another acknowledgement", changed([](Bytes& p) { put32(p, 28, 778); })},
      {"another window", changed([](Bytes& p) { put16(p, 34, 503); })},
      {"another timestamp", changed([](Bytes& p) { p[47] = 43; })},
      {"another TTL", changed([](Bytes& p) { p[8] = 63; })},
      {"a fragment", changed([](Bytes& p) { p[6] = 0x20; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    off::WriteCoalescer coalescer;
    ASSERT_TRUE(coalescer.add(first));
    EXPECT_FALSE(coalescer.add(c.next));
    auto write = coalescer.take();
    EXPECT_EQ(Bytes(write.begin() + off::kVnetHeaderLen, write.end()), first);
  }
  // Nothing joins after a short or a PSH segment.
  {
    off::WriteCoalescer coalescer;
    ASSERT_TRUE(coalescer.add(tcp4(1000, kMss)));
    // A shorter segment can end a train, but nothing joins after it.
    ASSERT_TRUE(coalescer.add(tcp4(1000 + kMss, 100)));
    EXPECT_FALSE(coalescer.add(tcp4(1000 + kMss + 100, 100)));
  }
  {
    off::WriteCoalescer coalescer;
    // A PSH segment also ends the train, even at full size.
    ASSERT_TRUE(coalescer.add(tcp4(1000, kMss, kAck | kPsh)));
    EXPECT_FALSE(coalescer.add(tcp4(1000 + kMss, kMss)));
  }
  // A UDP packet starts nothing.
  Bytes udp = tcp4(1, 100);
  // Protocol 17 turns the packet into UDP, which the coalescer refuses to start with.
  udp[9] = 17;
  EXPECT_FALSE(off::WriteCoalescer().add(udp));
}

// checksum_add and checksum_finish must match the plain sum for lengths 0, 13, 26 and so on up to
// 299, odd ones included. Summing in two parts split at an even offset must give the same result
// as summing in one pass.
TEST(TunOffloadChecksum, MatchesThePlainSumForEveryLengthAndSplit) {
  Bytes data(301);
  std::iota(data.begin(), data.end(), std::uint8_t{7});
  for (std::size_t n = 0; n <= data.size(); n += 13) {
    const auto expected = static_cast<std::uint16_t>(~fold(sum_words(data.data(), n)));
    const auto got = off::checksum_finish(off::checksum_add({data.data(), n}));
    std::uint8_t stored[2];
    // Read in memory order as big-endian, the finished value's two bytes must equal the plain sum.
    std::memcpy(stored, &got, 2);  // stored as it comes, in memory order
    EXPECT_EQ(static_cast<std::uint16_t>(stored[0] << 8 | stored[1]), expected) << n;
    // n/4*2 is always even, so the split stays on a 16-bit word boundary: n = 13 splits at 6.
    const std::size_t half = n / 4 * 2;
    EXPECT_EQ(off::checksum_finish(off::checksum_add({data.data() + half, n - half}, off::checksum_add({data.data(), half}))),
              got);
  }
}

}  // namespace
