// Tunnel frames: a 10-byte header in clear (authenticated as associated
// data), a fresh 12-byte nonce, and the ChaCha20-Poly1305 sealed payload.
//
//   0  magic (2, masked)   2 version   3 packet type   4 seq (4, BE)
//   8  length (2, BE) = payload + 16   10 nonce (12)    22 sealed body
//
// No Asio here: the stream side is packet_io.hpp.
#pragma once

#include "quillvane/core/crypto.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quillvane::core {

enum class PacketType : std::uint8_t {
  Data = 1,
  Heartbeat = 2,
  Control = 3,
  Close = 4,
};

// "Data", "Heartbeat", "Control", "Close".
std::string_view to_string(PacketType type);
std::optional<PacketType> packet_type_from_byte(std::uint8_t byte);

// Protocol constants: client and node must agree on every one.
inline constexpr std::uint16_t FRAME_MAGIC = 0x4243;  // "BC"
inline constexpr std::uint8_t PROTOCOL_VERSION = 1;
inline constexpr std::uint8_t MAGIC_ADDEND = 0x5D;
inline constexpr std::size_t HEADER_LEN = 10;
inline constexpr std::size_t FRAME_NONCE_OFFSET = HEADER_LEN;
inline constexpr std::size_t FRAME_BODY_OFFSET = HEADER_LEN + NONCE_LEN;     // 22
inline constexpr std::size_t FRAME_OVERHEAD = FRAME_BODY_OFFSET + TAG_LEN;   // 38
inline constexpr std::size_t MAX_PAYLOAD_LEN = 0xFFFF - TAG_LEN;             // 65,519

using HeaderBytes = std::array<std::uint8_t, HEADER_LEN>;

struct FrameHeader {
  std::uint16_t magic = FRAME_MAGIC;  // unmasked
  std::uint8_t version = PROTOCOL_VERSION;
  PacketType packet_type = PacketType::Data;
  std::uint32_t seq = 0;
  std::uint16_t length = 0;  // sealed body: payload + 16

  // The wire form, magic masked by seq.
  HeaderBytes to_bytes() const;
};

// (low byte of seq + MAGIC_ADDEND) mod 256, XORed into both magic bytes.
constexpr std::uint8_t magic_mask(std::uint32_t seq) {
  return static_cast<std::uint8_t>((seq & 0xFFu) + MAGIC_ADDEND);
}

// What a receiver learns from a header. The version byte is not examined.
struct DecodedHeader {
  PacketType packet_type;
  std::uint32_t seq;
  std::uint16_t length;
};

// Decode "Magic 校验失败: 0x4243，期望 0x4243" or "未知包类型: 0x05".
CoreResult<DecodedHeader> decode_header(std::span<const std::uint8_t, HEADER_LEN> header);

// A whole frame (header, nonce, sealed body) in one buffer of payload + 38
// bytes. A payload above MAX_PAYLOAD_LEN is refused with Crypto.
CoreResult<Bytes> encode_frame(PacketType type, std::uint32_t seq, ByteView payload, const SessionKey& key);

// The same without a copy: `frame` is payload + 38 bytes with the payload
// already at FRAME_BODY_OFFSET; header, nonce and tag are written around it
// and the payload is sealed where it lies.
CoreStatus seal_frame_in_place(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame,
                               const SessionKey& key);

// Opens a frame body read after `header`: `nonce` as read, `body` the sealed
// body (length bytes) opened where it lies. The payload is the first
// body.size() - 16 bytes of `body`. A body under 16 bytes or a failed tag
// gives Crypto.
CoreResult<std::span<std::uint8_t>> open_frame_body(const HeaderBytes& header, const Nonce& nonce,
                                                    std::span<std::uint8_t> body, const SessionKey& key);

// The relay's codec: one per relay task and session, the key loaded once
// (see AeadContext). Same frames, same checks, same errors as the functions
// above.
class FrameSealer {
 public:
  static CoreResult<FrameSealer> create(const SessionKey& key);
  // As seal_frame_in_place.
  CoreStatus seal_in_place(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame);

 private:
  explicit FrameSealer(AeadContext aead) : aead_(std::move(aead)) {}
  AeadContext aead_;
};

class FrameOpener {
 public:
  static CoreResult<FrameOpener> create(const SessionKey& key);
  // As open_frame_body.
  CoreResult<std::span<std::uint8_t>> open_body(const HeaderBytes& header, const Nonce& nonce,
                                                std::span<std::uint8_t> body);

 private:
  explicit FrameOpener(AeadContext aead) : aead_(std::move(aead)) {}
  AeadContext aead_;
};

}  // namespace quillvane::core
