// Frame codec throughput: sealing and opening 1,400-byte payloads as tunnel
// frames, next to bare OpenSSL ChaCha20-Poly1305 seal+open of the same bytes
// measured in the same run. Prints frames per second, MB/s of payload and
// each codec path's ratio to the bare AEAD.
//
//   frame_codec [frames-per-round] [rounds]

#include "quillvane/core/packet.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quillvane::core;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadLen = 1400;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

std::array<std::uint8_t, KEY_LEN> bench_key_bytes() {
  std::array<std::uint8_t, KEY_LEN> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 11 + 1);
  return raw;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The baseline: what the AEAD itself costs. One context per direction, kept
// across messages, re-keyed with a counter nonce each time; the same 10 bytes
// of associated data as a frame header.
class BareAead {
 public:
  BareAead() : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
    require(seal_ && open_, "EVP_CIPHER_CTX_new");
    require(EVP_EncryptInit_ex(seal_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1, "init");
    require(EVP_DecryptInit_ex(open_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1, "init");
    buffer_.resize(kPayloadLen);
  }

  void round_trip(const std::vector<std::uint8_t>& payload, std::uint64_t counter) {
    std::uint8_t nonce[NONCE_LEN] = {};
    std::memcpy(nonce, &counter, sizeof counter);
    const std::uint8_t aad[HEADER_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto key = key_bytes_.data();
    std::uint8_t tag[TAG_LEN];
    int len = 0;
    require(EVP_EncryptInit_ex(seal_.get(), nullptr, nullptr, key, nonce) == 1 &&
                EVP_EncryptUpdate(seal_.get(), nullptr, &len, aad, sizeof aad) == 1 &&
                EVP_EncryptUpdate(seal_.get(), buffer_.data(), &len, payload.data(), kPayloadLen) == 1 &&
                EVP_EncryptFinal_ex(seal_.get(), buffer_.data() + len, &len) == 1 &&
                EVP_CIPHER_CTX_ctrl(seal_.get(), EVP_CTRL_AEAD_GET_TAG, TAG_LEN, tag) == 1,
            "bare seal");
    require(EVP_DecryptInit_ex(open_.get(), nullptr, nullptr, key, nonce) == 1 &&
                EVP_DecryptUpdate(open_.get(), nullptr, &len, aad, sizeof aad) == 1 &&
                EVP_DecryptUpdate(open_.get(), buffer_.data(), &len, buffer_.data(), kPayloadLen) == 1 &&
                EVP_CIPHER_CTX_ctrl(open_.get(), EVP_CTRL_AEAD_SET_TAG, TAG_LEN, tag) == 1 &&
                EVP_DecryptFinal_ex(open_.get(), buffer_.data() + len, &len) == 1,
            "bare open");
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> seal_, open_;
  std::array<std::uint8_t, KEY_LEN> key_bytes_ = bench_key_bytes();
  std::vector<std::uint8_t> buffer_;
};

// A frame taken apart the way read_frame does once the bytes are in: the
// header, the nonce, and the sealed body of the header's length.
struct FrameParts {
  HeaderBytes header{};
  Nonce nonce{};
  std::span<std::uint8_t> body;
};

FrameParts split_frame(std::span<std::uint8_t> frame) {
  FrameParts parts;
  std::memcpy(parts.header.data(), frame.data(), HEADER_LEN);
  auto decoded = decode_header(parts.header);
  require(decoded.ok(), "decode_header");
  std::memcpy(parts.nonce.data(), frame.data() + FRAME_NONCE_OFFSET, NONCE_LEN);
  parts.body = frame.subspan(FRAME_BODY_OFFSET, decoded->length);
  return parts;
}

// Opens a whole frame the way read_frame does once the bytes are in.
std::size_t open_frame(std::span<std::uint8_t> frame, const SessionKey& key) {
  const FrameParts parts = split_frame(frame);
  auto payload = open_frame_body(parts.header, parts.nonce, parts.body, key);
  require(payload.ok(), "open_frame_body");
  return payload->size();
}

// encode_frame (a fresh buffer per frame, as the uplink does) + opening.
void codec_round_trip(const std::vector<std::uint8_t>& payload, std::uint32_t seq, const SessionKey& key) {
  auto frame = encode_frame(PacketType::Data, seq, payload, key);
  require(frame.ok(), "encode_frame");
  require(open_frame(*frame, key) == kPayloadLen, "payload length");
}

// seal_frame_in_place into a reused buffer + opening in place: the relay's
// zero-copy road.
void in_place_round_trip(std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& payload,
                         std::uint32_t seq, const SessionKey& key) {
  std::memcpy(frame.data() + FRAME_BODY_OFFSET, payload.data(), kPayloadLen);  // the device read
  require(seal_frame_in_place(PacketType::Data, seq, frame, key).ok(), "seal_frame_in_place");
  require(open_frame(frame, key) == kPayloadLen, "payload length");
}

// The relay's road: a FrameSealer and a FrameOpener per session (key loaded
// once), frames sealed and opened in reused buffers.
struct RelayCodec {
  FrameSealer sealer;
  FrameOpener opener;
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kPayloadLen + FRAME_OVERHEAD);

  void round_trip(const std::vector<std::uint8_t>& payload, std::uint32_t seq) {
    std::memcpy(frame.data() + FRAME_BODY_OFFSET, payload.data(), kPayloadLen);  // the device read
    require(sealer.seal_in_place(PacketType::Data, seq, frame).ok(), "FrameSealer");
    const FrameParts parts = split_frame(frame);
    auto opened = opener.open_body(parts.header, parts.nonce, parts.body);
    require(opened.ok() && opened->size() == kPayloadLen, "FrameOpener");
  }
};

double seconds_for(std::size_t frames, const std::function<void(std::uint32_t)>& one) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < frames; ++i) one(static_cast<std::uint32_t>(i + 1));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  std::vector<std::uint8_t> payload(kPayloadLen);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const auto raw_key = bench_key_bytes();
  const SessionKey key = SessionKey::from_bytes(raw_key);
  BareAead bare;
  std::vector<std::uint8_t> frame(kPayloadLen + FRAME_OVERHEAD);
  auto sealer = FrameSealer::create(key);
  auto opener = FrameOpener::create(key);
  require(sealer.ok() && opener.ok(), "FrameSealer/FrameOpener");
  RelayCodec relay{std::move(sealer).value(), std::move(opener).value()};

  struct Path {
    const char* name;
    std::function<void(std::uint32_t)> one;
    double best = 1e99;
  };
  std::vector<Path> paths = {
      {"bare ChaCha20-Poly1305 seal+open", [&](std::uint32_t i) { bare.round_trip(payload, i); }},
      {"encode_frame + open", [&](std::uint32_t i) { codec_round_trip(payload, i, key); }},
      {"seal_frame_in_place + open", [&](std::uint32_t i) { in_place_round_trip(frame, payload, i, key); }},
      {"FrameSealer + FrameOpener (relay)", [&](std::uint32_t i) { relay.round_trip(payload, i); }},
  };

  // Interleaved rounds, best of each, so a noisy neighbour hurts all alike.
  for (auto& p : paths) seconds_for(frames / 10, p.one);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    for (auto& p : paths) p.best = std::min(p.best, seconds_for(frames, p.one));
  }

  std::printf("frame codec, %zu-byte payloads, %zu frames x %d rounds (best round)\n", kPayloadLen, frames, rounds);
  std::printf("%-34s %14s %10s %8s\n", "path", "frames/s", "MB/s", "ratio");
  const double baseline = static_cast<double>(frames) / paths[0].best;
  for (const auto& p : paths) {
    const double fps = static_cast<double>(frames) / p.best;
    const double mbps = fps * static_cast<double>(kPayloadLen) / 1e6;
    std::printf("%-34s %14.0f %10.1f %7.1f%%\n", p.name, fps, mbps, 100.0 * fps / baseline);
  }
  return 0;
}
