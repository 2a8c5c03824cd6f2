/*
 * Splits and joins TCP trains for the Linux tunnel's virtio-net header. ReadSplitter takes one
 * device read (header plus one IP packet, maybe a TCP train marked for segmentation) and hands it
 * out one segment per next() call, each with its own IPv4 length, id, checksums, sequence number
 * and flags. WriteCoalescer gathers consecutive payloads of one TCP flow behind a copy of the
 * first segment's headers, and take() turns them into one write the kernel segments again. The
 * caller must load() before next() and take() before the coalescer accepts a packet that does not
 * continue the group.
 */
#include "device/tun_offload.hpp"

#include <algorithm>
#include <cstring>

namespace quillvane::engine::device::offload {
namespace {

constexpr std::size_t kIpv4HeaderLen = 20;  // without options: the only kind joined
constexpr std::size_t kTcpMinHeaderLen = 20;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kTcpFin = 0x01, kTcpPsh = 0x08, kTcpAck = 0x10, kTcpCwr = 0x80;
// The largest IPv4 total length; a joined packet never grows past it.
constexpr std::size_t kMaxIpPacket = 0xFFFF;

std::uint16_t load16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }
std::uint32_t load32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}
void store16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}
void store32(std::uint8_t* at, std::uint32_t v) {
  store16(at, static_cast<std::uint16_t>(v >> 16));
  store16(at + 2, static_cast<std::uint16_t>(v));
}
// Checksums are summed over native-order words, which ones' complement arithmetic allows, so their
// results are stored with put_host16, never store16.
std::uint16_t host16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
void put_host16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }

// The ones' complement sum folded to 16 bits, not inverted.
std::uint16_t fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Source, destination, protocol and length of the IPv4 pseudo-header.
std::uint64_t pseudo_header_sum(const std::uint8_t* ip, std::uint8_t protocol, std::size_t length) {
  std::uint8_t pseudo[12];
  // Bytes 12 to 19 of the IPv4 header are the source and destination addresses.
  std::memcpy(pseudo, ip + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = protocol;
  store16(pseudo + 10, static_cast<std::uint16_t>(length));
  return checksum_add(pseudo);
}

void set_ip_checksum(std::uint8_t* ip, std::size_t header_len) {
  // The field is zeroed first so the old checksum is not summed into the new one.
  ip[10] = ip[11] = 0;
  put_host16(ip + 10, checksum_finish(checksum_add({ip, header_len})));
}

// The data offset nibble counts 32-bit words: 0x50 gives 20 bytes, 0x80 gives 32.
std::size_t tcp_header_len(const std::uint8_t* tcp) { return static_cast<std::size_t>(tcp[12] >> 4) * 4; }

}  // namespace

// The 16-bit fields are copied as host-order bytes, not converted.
VnetHeader read_vnet_header(const std::uint8_t* at) {
  VnetHeader h;
  h.flags = at[0];
  h.gso_type = at[1];
  std::memcpy(&h.hdr_len, at + 2, 2);
  std::memcpy(&h.gso_size, at + 4, 2);
  std::memcpy(&h.csum_start, at + 6, 2);
  std::memcpy(&h.csum_offset, at + 8, 2);
  return h;
}

void write_vnet_header(std::uint8_t* at, const VnetHeader& h) {
  at[0] = h.flags;
  at[1] = h.gso_type;
  std::memcpy(at + 2, &h.hdr_len, 2);
  std::memcpy(at + 4, &h.gso_size, 2);
  std::memcpy(at + 6, &h.csum_start, 2);
  std::memcpy(at + 8, &h.csum_offset, 2);
}

std::uint64_t checksum_add(std::span<const std::uint8_t> bytes, std::uint64_t sum) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // 32-bit words into a 64-bit sum: no carry is lost for any IP packet.
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    sum += (v & 0xFFFFFFFF) + (v >> 32);
  }
  if (n >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    sum += v;
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    sum += host16(p);
    p += 2;
    n -= 2;
  }
  if (n == 1) {
    std::uint8_t last[2] = {*p, 0};  // padded with a zero byte
    sum += host16(last);
  }
  return sum;
}

// Summing a header that already holds a correct checksum and finishing gives 0, the test
// starts_group relies on.
std::uint16_t checksum_finish(std::uint64_t sum) { return static_cast<std::uint16_t>(~fold(sum)); }

void ReadSplitter::load(std::span<std::uint8_t> read) {
  // State is reset first, so a read that is too short or rejected leaves nothing loaded and next()
  // returns nullopt.
  loaded_ = false;
  offset_ = 0;
  index_ = 0;
  segment_ = 0;
  if (read.size() <= kVnetHeaderLen) return;
  const VnetHeader h = read_vnet_header(read.data());
  std::span<std::uint8_t> packet = read.subspan(kVnetHeaderLen);
  // The ECN bit is masked off so a train with ECN is handled as a plain TCPv4 train.
  const std::uint8_t gso = h.gso_type & static_cast<std::uint8_t>(~kGsoEcn);
  if (gso == kGsoNone) {
    if (h.flags & kNeedsChecksum) {
      // The kernel left the checksum to us: the field holds the pseudo-header sum.
      const std::size_t field = std::size_t{h.csum_start} + h.csum_offset;
      if (field + 2 > packet.size()) return;
      std::uint16_t sum = checksum_finish(checksum_add(packet.subspan(h.csum_start)));
      // 0 and 0xFFFF both mean zero in ones' complement; 0xFFFF keeps the field from reading as a
      // UDP "no checksum".
      put_host16(packet.data() + field, sum != 0 ? sum : 0xFFFF);
    }
  } else if (gso == kGsoTcpV4) {
    // The length field must cover exactly what was read: a train cut short
    // by the buffer would be split into wrong segments.
    if (packet.size() < kIpv4HeaderLen || (packet[0] >> 4) != 4 || packet[9] != kProtoTcp || h.gso_size == 0 ||
        load16(packet.data() + 2) != packet.size())
      return;
    const std::size_t ip_len = std::size_t{packet[0] & 0x0Fu} * 4;
    if (ip_len < kIpv4HeaderLen || ip_len + kTcpMinHeaderLen > packet.size()) return;
    const std::size_t tcp_len = tcp_header_len(packet.data() + ip_len);
    if (tcp_len < kTcpMinHeaderLen || ip_len + tcp_len > packet.size()) return;
    headers_ = ip_len + tcp_len;
    // A train with headers but no payload keeps segment_ at 0, so next() hands it out whole. With
    // gso_size 1448 and 4000 payload bytes, next() yields 1448, 1448 and 1104.
    if (packet.size() > headers_) segment_ = h.gso_size;
  } else {
    return;  // never enabled on the device
  }
  packet_ = packet;
  loaded_ = true;
}

std::optional<std::size_t> ReadSplitter::next(std::span<std::uint8_t> out) {
  if (!loaded_) return std::nullopt;
  if (segment_ == 0) {  // one packet as it came
    loaded_ = false;
    const std::size_t n = std::min(packet_.size(), out.size());
    std::memcpy(out.data(), packet_.data(), n);
    return n;
  }
  const std::size_t payload = packet_.size() - headers_;
  // chunk is segment_ except for the last piece, the remainder of the payload.
  const std::size_t chunk = std::min(segment_, payload - offset_);
  const std::size_t length = headers_ + chunk;
  const bool first = index_ == 0;
  const bool last = offset_ + chunk == payload;
  const std::uint32_t seq_offset = static_cast<std::uint32_t>(offset_);
  const std::uint16_t id_offset = static_cast<std::uint16_t>(index_);
  // A cut segment still advances offset_ and index_, and its headers are copied unrewritten.
  if (length > out.size()) {  // cut, as a datagram read is
    const std::size_t head = std::min(headers_, out.size());
    std::memcpy(out.data(), packet_.data(), head);
    std::memcpy(out.data() + head, packet_.data() + headers_ + offset_, out.size() - head);
  } else {
    std::memcpy(out.data(), packet_.data(), headers_);
    std::memcpy(out.data() + headers_, packet_.data() + headers_ + offset_, chunk);
  }
  offset_ += chunk;
  ++index_;
  if (last) loaded_ = false;
  if (length > out.size()) return out.size();

  // Each segment as the kernel's own segmentation makes it.
  std::uint8_t* ip = out.data();
  const std::size_t ip_len = std::size_t{ip[0] & 0x0Fu} * 4;
  std::uint8_t* tcp = ip + ip_len;
  store16(ip + 2, static_cast<std::uint16_t>(length));
  // With 40 header bytes, the second segment of the 4000-byte example has offset_ 1448 and index_
  // 1: length 1488, id plus 1, sequence plus 1448.
  store16(ip + 4, static_cast<std::uint16_t>(load16(ip + 4) + id_offset));
  set_ip_checksum(ip, ip_len);
  store32(tcp + 4, load32(tcp + 4) + seq_offset);
  // FIN and PSH stay only on the last segment, CWR only on the first.
  if (!last) tcp[13] &= static_cast<std::uint8_t>(~(kTcpFin | kTcpPsh));
  if (!first) tcp[13] &= static_cast<std::uint8_t>(~kTcpCwr);
  // The TCP checksum is zeroed, then computed over the segment and its pseudo-header.
  tcp[16] = tcp[17] = 0;
  const std::size_t segment_len = length - ip_len;
  put_host16(tcp + 16, checksum_finish(checksum_add({tcp, segment_len}, pseudo_header_sum(ip, kProtoTcp, segment_len))));
  return length;
}

// Room for the virtio-net header and the largest IPv4 packet.
WriteCoalescer::WriteCoalescer() : buffer_(kVnetHeaderLen + kMaxIpPacket) {}

bool WriteCoalescer::starts_group(std::span<const std::uint8_t> p) const {
  // Cheap tests first: most packets that are not joined fail on one of them.
  if (p.size() < kIpv4HeaderLen + kTcpMinHeaderLen || p[0] != 0x45 || p[9] != kProtoTcp) return false;
  // 0x3FFF covers the more-fragments flag and the fragment offset; DF may be set.
  if (load16(p.data() + 2) != p.size() || (load16(p.data() + 6) & 0x3FFF) != 0) return false;  // whole, no fragment
  const std::uint8_t* tcp = p.data() + kIpv4HeaderLen;
  const std::size_t tcp_len = tcp_header_len(tcp);
  if (tcp_len < kTcpMinHeaderLen || kIpv4HeaderLen + tcp_len >= p.size()) return false;  // no payload
  // Only ACK, optionally with PSH: no SYN, FIN, RST, URG, ECE or CWR.
  if ((tcp[13] & kTcpAck) == 0 || (tcp[13] & ~(kTcpAck | kTcpPsh)) != 0) return false;
  // The kernel checks both checksums of a single packet; a joined one it trusts.
  if (checksum_finish(checksum_add(p.first(kIpv4HeaderLen))) != 0) return false;
  const std::size_t segment_len = p.size() - kIpv4HeaderLen;
  return checksum_finish(checksum_add({tcp, segment_len}, pseudo_header_sum(p.data(), kProtoTcp, segment_len))) == 0;
}

bool WriteCoalescer::extends_group(std::span<const std::uint8_t> p) const {
  const std::uint8_t* first = buffer_.data() + kVnetHeaderLen;
  const std::uint8_t* tcp = p.data() + kIpv4HeaderLen;
  const std::uint8_t* first_tcp = first + kIpv4HeaderLen;
  const std::size_t payload = p.size() - headers_;
  // segment_ is the first payload's size; a larger payload could not be cut back into equal
  // segments, and next_seq_ keeps the payloads contiguous.
  if (closed_ || kIpv4HeaderLen + tcp_header_len(tcp) != headers_ || payload > segment_ ||
      used_ + payload > kMaxIpPacket || load32(tcp + 4) != next_seq_)
    return false;
  // The same flow and the same headers but for length, id, checksums,
  // sequence number and PSH.
  return std::memcmp(p.data(), first, 2) == 0 && std::memcmp(p.data() + 6, first + 6, 4) == 0 &&
         std::memcmp(p.data() + 12, first + 12, 8) == 0 && std::memcmp(tcp, first_tcp, 4) == 0 &&
         std::memcmp(tcp + 8, first_tcp + 8, 5) == 0 && (tcp[13] & ~kTcpPsh) == (first_tcp[13] & ~kTcpPsh) &&
         std::memcmp(tcp + 14, first_tcp + 14, 2) == 0 &&
         std::memcmp(tcp + 18, first_tcp + 18, headers_ - kIpv4HeaderLen - 18) == 0;
}

bool WriteCoalescer::add(std::span<const std::uint8_t> p) {
  // Every packet, first or later, must pass starts_group on its own.
  if (!starts_group(p)) return false;
  const std::uint8_t* tcp = p.data() + kIpv4HeaderLen;
  const bool push = (tcp[13] & kTcpPsh) != 0;
  std::uint8_t* group = buffer_.data() + kVnetHeaderLen;
  if (count_ == 0) {
    std::memcpy(group, p.data(), p.size());
    used_ = p.size();
    headers_ = kIpv4HeaderLen + tcp_header_len(tcp);
    segment_ = p.size() - headers_;
    // First payload 1400 at sequence 1000 gives next_seq_ 2400, where the next segment must start.
    next_seq_ = load32(tcp + 4) + static_cast<std::uint32_t>(segment_);
    count_ = 1;
    // A PSH segment closes the group, so nothing joins after it.
    closed_ = push;
    return true;
  }
  if (!extends_group(p)) return false;
  const std::size_t payload = p.size() - headers_;
  std::memcpy(group + used_, p.data() + headers_, payload);
  used_ += payload;
  next_seq_ += static_cast<std::uint32_t>(payload);
  ++count_;
  // PSH from a later segment is carried on the template, which becomes the last segment's header
  // after the kernel splits.
  if (push) group[kIpv4HeaderLen + 13] |= kTcpPsh;
  // A payload shorter than segment_ can only be the last piece of a segmented train, so the group
  // closes.
  closed_ = push || payload < segment_;
  return true;
}

std::span<const std::uint8_t> WriteCoalescer::take() {
  std::uint8_t* group = buffer_.data() + kVnetHeaderLen;
  VnetHeader h;
  // A lone packet goes out as it came, under a default-constructed VnetHeader.
  if (count_ > 1) {
    store16(group + 2, static_cast<std::uint16_t>(used_));
    set_ip_checksum(group, kIpv4HeaderLen);
    // The kernel finishes the TCP checksum from the pseudo-header sum.
    const std::size_t segment_len = used_ - kIpv4HeaderLen;
    // The checksum field gets the folded, not inverted, pseudo-header sum; csum_start 20 and
    // csum_offset 16 tell the kernel where to finish it.
    put_host16(group + kIpv4HeaderLen + 16, fold(pseudo_header_sum(group, kProtoTcp, segment_len)));
    h = {kNeedsChecksum, kGsoTcpV4, static_cast<std::uint16_t>(headers_), static_cast<std::uint16_t>(segment_),
         static_cast<std::uint16_t>(kIpv4HeaderLen), 16};
  }
  write_vnet_header(buffer_.data(), h);
  const std::size_t length = kVnetHeaderLen + used_;
  // The returned span points into buffer_, and resetting count_ lets the next add() overwrite it,
  // so the write must finish before add() is called again.
  count_ = 0;
  used_ = 0;
  closed_ = false;
  return {buffer_.data(), length};
}

}  // namespace quillvane::engine::device::offload
