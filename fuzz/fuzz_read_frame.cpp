// The node's byte stream reaches read_frame (start-up) and read_frame_into
// (the relay). Whatever arrives, in whatever pieces, neither may crash or
// read past what the stream gave, and both must agree on every frame.
//
// Input: byte 0 picks the mode, byte 1 the size of the pieces the stream
// hands out. Mode even: the rest is the raw stream. Mode odd: the rest is a
// list of payloads (two length bytes each) that are sealed into valid frames
// with the test key, and every one must come back unchanged; bit 1 of the
// mode flips one byte of the sealed stream first, after which no frame
// beyond the flipped one may be accepted with a wrong payload.
#include <asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quillvane/core/packet.hpp"
#include "quillvane/core/packet_io.hpp"
#include "quillvane/testing/run_awaitable.hpp"
#include "quillvane/testing/scripted_stream.hpp"

using namespace quillvane::core;
using quillvane::testing::ScriptedStream;

namespace {

constexpr std::size_t kMaxFrames = 32;

const SessionKey& test_key() {
  static const SessionKey key = [] {
    std::array<std::uint8_t, KEY_LEN> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return SessionKey::from_bytes(bytes);
  }();
  return key;
}

struct Read {
  bool ok;
  PacketType type;
  std::uint32_t seq;
  Bytes payload;
};

void load(ScriptedStream& stream, std::span<const std::uint8_t> bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    stream.add_read_chunk(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  }
}

std::vector<Read> read_all_whole(std::span<const std::uint8_t> bytes, std::size_t piece) {
  static asio::io_context io;  // one for all runs: making one per run costs more than the run
  ScriptedStream stream(io.get_executor());
  load(stream, bytes, piece);
  std::vector<Read> reads;
  for (std::size_t i = 0; i < kMaxFrames; ++i) {
    auto frame = quillvane::testing::run_awaitable(io, read_frame(stream, test_key()));
    if (!frame) break;
    reads.push_back({true, frame->packet_type, frame->seq, std::move(frame->payload)});
  }
  if (stream.bytes_read() > bytes.size()) __builtin_trap();
  return reads;
}

std::vector<Read> read_all_into(std::span<const std::uint8_t> bytes, std::size_t piece) {
  static asio::io_context io;  // one for all runs: making one per run costs more than the run
  ScriptedStream stream(io.get_executor());
  load(stream, bytes, piece);
  auto opener = FrameOpener::create(test_key());
  if (!opener) __builtin_trap();
  Bytes buffer;
  std::vector<Read> reads;
  for (std::size_t i = 0; i < kMaxFrames; ++i) {
    auto frame = quillvane::testing::run_awaitable(io, read_frame_into(stream, *opener, buffer));
    if (!frame) break;
    const auto* first = buffer.data();
    if (frame->payload.data() < first + FRAME_PAYLOAD_HEADROOM ||
        frame->payload.data() + frame->payload.size() > first + buffer.size()) {
      __builtin_trap();
    }
    reads.push_back({true, frame->packet_type, frame->seq, Bytes(frame->payload.begin(), frame->payload.end())});
  }
  return reads;
}

bool same(const std::vector<Read>& a, const std::vector<Read>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].seq != b[i].seq || a[i].payload != b[i].payload) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::uint8_t mode = data[0];
  const std::size_t piece = std::size_t{data[1]} + 1;
  std::span<const std::uint8_t> rest(data + 2, size - 2);

  if ((mode & 1) == 0) {
    if (!same(read_all_whole(rest, piece), read_all_into(rest, piece))) __builtin_trap();
    return 0;
  }

  // Sealed frames from the listed payloads.
  std::vector<Bytes> payloads;
  Bytes stream;
  std::uint32_t seq = 0;
  while (rest.size() >= 2 && payloads.size() < kMaxFrames) {
    const std::size_t len = std::min<std::size_t>((std::size_t{rest[0]} << 8 | rest[1]) % 2048, rest.size() - 2);
    payloads.emplace_back(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    rest = rest.subspan(2 + len);
    auto frame = encode_frame(PacketType::Data, seq++, payloads.back(), test_key());
    if (!frame) __builtin_trap();
    stream.insert(stream.end(), frame->begin(), frame->end());
  }
  std::size_t flipped_at = stream.size();
  if ((mode & 2) != 0 && !stream.empty()) {
    flipped_at = (std::size_t{mode} * 131 + size) % stream.size();
    stream[flipped_at] ^= static_cast<std::uint8_t>(1u << (mode >> 5));
  }

  const auto whole = read_all_whole(stream, piece);
  if (!same(whole, read_all_into(stream, piece))) __builtin_trap();
  // Every frame read back is one that was sealed, in order; without a flipped
  // byte all of them come back.
  if (flipped_at == stream.size() && whole.size() != payloads.size()) __builtin_trap();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].seq != i || whole[i].payload != payloads[i]) __builtin_trap();
  }
  return 0;
}
