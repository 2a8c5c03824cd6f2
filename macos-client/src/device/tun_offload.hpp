// TUN offloads of the Linux device, done in user space. With a virtio-net
// header in front of every packet the kernel hands the device TCP segments
// of up to 64 KiB and packets whose checksum it left unfinished; the relay
// still sees one IP packet of at most the MTU, checksums complete, exactly
// as without offloads. The other way, consecutive segments of one TCP flow
// that the relay writes together are joined into one write that the kernel
// takes as one large segment, as its own receive offload would have.
// Nothing here changes which packets cross the tunnel: only how many
// device calls they cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillvane::engine::device::offload {

// struct virtio_net_hdr, in host byte order (the TUN device's default).
inline constexpr std::size_t kVnetHeaderLen = 10;
inline constexpr std::uint8_t kNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
inline constexpr std::uint8_t kGsoNone = 0;
inline constexpr std::uint8_t kGsoTcpV4 = 1;
inline constexpr std::uint8_t kGsoEcn = 0x80;

struct VnetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = kGsoNone;
  std::uint16_t hdr_len = 0;
  std::uint16_t gso_size = 0;
  std::uint16_t csum_start = 0;
  std::uint16_t csum_offset = 0;
};

VnetHeader read_vnet_header(const std::uint8_t* at);
void write_vnet_header(std::uint8_t* at, const VnetHeader& header);

// The Internet checksum (RFC 1071) of `bytes` together with the partial
// `sum` of bytes before them (even in length): partial sums in host order,
// `finish` folds and inverts into the two bytes to store.
std::uint64_t checksum_add(std::span<const std::uint8_t> bytes, std::uint64_t sum = 0);
std::uint16_t checksum_finish(std::uint64_t sum);

// Turns what one device read returned (virtio-net header first) into the IP
// packets it stands for, one at a time.
class ReadSplitter {
 public:
  // Takes one read. A header the splitter cannot honour (a kind of
  // segmentation the device never enabled, bounds that do not fit) drops
  // the read: the kernel drops such a packet too.
  void load(std::span<std::uint8_t> read);
  // The next packet into `out` (cut to its size, as a datagram read is),
  // its length; nullopt when the read is used up.
  std::optional<std::size_t> next(std::span<std::uint8_t> out);
  // Packets of the read are still to be handed out.
  bool holds_packets() const { return loaded_; }

 private:
  std::span<std::uint8_t> packet_;  // the IP packet of the read
  std::size_t headers_ = 0;         // IP + TCP header length of a TCP segment train
  std::size_t segment_ = 0;         // payload per segment; 0 for a single packet
  std::size_t offset_ = 0;          // payload handed out so far
  std::uint32_t index_ = 0;         // segments handed out so far
  bool loaded_ = false;
};

// Joins consecutive TCP/IPv4 segments of one flow into one write with a
// TCP segmentation header. Only segments the kernel would have accepted
// one by one (checksums right, no flags beyond ACK and PSH, in order, same
// headers but for the sequence number) are joined; everything else is
// written alone and unchanged.
class WriteCoalescer {
 public:
  WriteCoalescer();
  // Adds a bare IP packet to the pending write: true when it joined (or
  // started) it, false when it cannot; then the caller writes the pending
  // write out first and offers the packet again.
  bool add(std::span<const std::uint8_t> packet);
  bool empty() const { return count_ == 0; }
  // The pending write (virtio-net header first), ready for the device;
  // valid until the next add. Empties the coalescer.
  std::span<const std::uint8_t> take();

 private:
  bool starts_group(std::span<const std::uint8_t> packet) const;
  bool extends_group(std::span<const std::uint8_t> packet) const;

  std::vector<std::uint8_t> buffer_;  // virtio-net header, then the joined packet
  std::size_t used_ = 0;              // bytes of the joined packet
  std::size_t headers_ = 0;           // its IP + TCP header length
  std::size_t segment_ = 0;           // payload of its first segment
  std::uint32_t next_seq_ = 0;        // sequence number the next segment must carry
  std::size_t count_ = 0;             // segments joined
  bool closed_ = false;               // a short or PSH segment ended the group
};

}  // namespace quillvane::engine::device::offload
