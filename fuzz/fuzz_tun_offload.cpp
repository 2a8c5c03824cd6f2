// The Linux tunnel device's offloads see packets from the node (decrypted
// Data frames, offered for joining) and reads from the kernel. Whatever the
// bytes, nothing may crash, and segments that were joined must split back
// into exactly the packets that went in (their IPv4 ids aside, which a
// joined write does not keep, as the kernel's own receive offload does not).
//
// Input: a mode byte, then pieces of 2-byte big-endian length + bytes.
// Mode even: every piece is offered for joining, as the device does. Mode
// odd: every piece is one device read (virtio-net header first).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "device/tun_offload.hpp"

namespace off = quillvane::engine::device::offload;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every packet of one read, handed to `take`.
template <typename Take>
void split(std::span<const std::uint8_t> read, Take take) {
  static Bytes copy, buffer(65535);
  copy.assign(read.begin(), read.end());
  off::ReadSplitter splitter;
  splitter.load(copy);
  while (auto n = splitter.next(buffer)) {
    if (*n > buffer.size()) __builtin_trap();
    take(std::span<const std::uint8_t>(buffer.data(), *n));
  }
}

Bytes without_id(Bytes p) {
  if (p.size() >= 6) p[4] = p[5] = 0;
  if (p.size() >= 12) p[10] = p[11] = 0;  // the header checksum covers the id
  return p;
}

void check_group(off::WriteCoalescer& coalescer, std::vector<Bytes>& joined) {
  auto write = coalescer.take();
  if (!coalescer.empty() || write.size() < off::kVnetHeaderLen) __builtin_trap();
  std::size_t i = 0;
  split(write, [&](std::span<const std::uint8_t> p) {
    if (i >= joined.size() || without_id(Bytes(p.begin(), p.end())) != without_id(joined[i])) __builtin_trap();
    ++i;
  });
  if (i != joined.size()) __builtin_trap();
  joined.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const bool reads = data[0] & 1;
  std::vector<Bytes> pieces;
  for (std::size_t at = 1; at + 2 <= size;) {
    std::size_t n = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    n = std::min(n, size - at);
    pieces.emplace_back(data + at, data + at + n);
    at += n;
  }
  if (reads) {
    for (const auto& p : pieces) split(p, [](std::span<const std::uint8_t>) {});
    return 0;
  }
  static off::WriteCoalescer coalescer;  // one 64 KiB buffer for every run
  std::vector<Bytes> joined;
  for (const auto& p : pieces) {
    if (coalescer.add(p)) {
      joined.push_back(p);
      continue;
    }
    if (!coalescer.empty()) check_group(coalescer, joined);
    if (coalescer.add(p)) joined.push_back(p);
  }
  if (!coalescer.empty()) check_group(coalescer, joined);
  return 0;
}
