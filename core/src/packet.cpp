/*
 * Builds and parses the encrypted frame format: a header holding the masked magic, version, type,
 * sequence number and length, then a nonce, then the sealed payload with its tag. The header bytes
 * serve as the associated data, so the tag also authenticates them. Sealing and opening go through
 * shared helpers that take the AEAD step as a callable. The free functions load the SessionKey for
 * each frame, while FrameSealer and FrameOpener reuse one AeadContext made once from the key.
 * Opening works in place and returns the decrypted payload as a span of the caller's buffer.
 */
#include "quillvane/core/packet.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace quillvane::core {
namespace {

// Big-endian writers and readers for the header's seq and length fields.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string hex(unsigned value, int digits) {
  char buf[16];
  // digits sets the zero-padded width: hex(0x1F, 4) gives "0x001F".
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

// The length field cannot describe a longer payload; callers keep within it.
QuillvaneError payload_too_long(std::size_t len) {
  return QuillvaneError::crypto("负载过长: " + std::to_string(len) + " 字节，上限 " +
                                std::to_string(MAX_PAYLOAD_LEN));
}

}  // namespace

std::string_view to_string(PacketType type) {
  switch (type) {
    case PacketType::Data:
      return "Data";
    case PacketType::Heartbeat:
      return "Heartbeat";
    case PacketType::Control:
      return "Control";
    case PacketType::Close:
      return "Close";
  }
  return "Unknown";
}

std::optional<PacketType> packet_type_from_byte(std::uint8_t byte) {
  // Only bytes 1 to 4 map to a packet type; 0 and anything above 4 are rejected.
  if (byte < 1 || byte > 4) return std::nullopt;
  return static_cast<PacketType>(byte);
}

HeaderBytes FrameHeader::to_bytes() const {
  HeaderBytes out{};
  // The magic is XORed with a mask derived from seq, so its two bytes vary between frames;
  // decode_header removes the same mask.
  const std::uint8_t mask = magic_mask(seq);
  out[0] = static_cast<std::uint8_t>((magic >> 8) ^ mask);
  out[1] = static_cast<std::uint8_t>((magic & 0xFF) ^ mask);
  out[2] = version;
  out[3] = static_cast<std::uint8_t>(packet_type);
  // Bytes 4 to 7 carry seq and bytes 8 and 9 the length, both big-endian.
  put_u32(&out[4], seq);
  put_u16(&out[8], length);
  return out;
}

CoreResult<DecodedHeader> decode_header(std::span<const std::uint8_t, HEADER_LEN> header) {
  // seq is read first because the magic mask depends on it.
  const std::uint32_t seq = get_u32(&header[4]);
  const std::uint8_t mask = magic_mask(seq);
  const std::uint16_t magic = static_cast<std::uint16_t>(((header[0] ^ mask) << 8) | (header[1] ^ mask));
  if (magic != FRAME_MAGIC) {
    return QuillvaneError::decode("Magic 校验失败: " + hex(magic, 4) + "，期望 " + hex(FRAME_MAGIC, 4));
  }
  const auto type = packet_type_from_byte(header[3]);
  if (!type) return QuillvaneError::decode("未知包类型: " + hex(header[3], 2));
  return DecodedHeader{*type, seq, get_u16(&header[8])};
}

namespace {

// Checks the frame buffer, draws the nonce and writes header and nonce in
// front of the payload. Returns the header bytes, the associated data.
CoreResult<HeaderBytes> frame_prologue(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame,
                                       Nonce& nonce) {
  // The frame must hold at least the header, nonce and tag, which make up FRAME_OVERHEAD bytes;
  // whatever is left is payload.
  if (frame.size() < FRAME_OVERHEAD) return QuillvaneError::crypto("帧缓冲区过短");
  const std::size_t payload_len = frame.size() - FRAME_OVERHEAD;
  // Checked before the narrowing cast to uint16_t below.
  if (payload_len > MAX_PAYLOAD_LEN) return payload_too_long(payload_len);
  // A fresh random nonce for each frame, drawn before anything is written, so a failed draw leaves
  // the frame untouched.
  if (auto ec = draw_nonce(nonce)) return QuillvaneError::io(ec);

  FrameHeader header;
  header.packet_type = type;
  header.seq = seq;
  // The length counts payload plus tag, not the header or nonce: a 100-byte payload gives 100 +
  // TAG_LEN.
  header.length = static_cast<std::uint16_t>(payload_len + TAG_LEN);
  const HeaderBytes header_bytes = header.to_bytes();
  std::memcpy(frame.data(), header_bytes.data(), HEADER_LEN);
  std::memcpy(frame.data() + FRAME_NONCE_OFFSET, nonce.data(), NONCE_LEN);
  return header_bytes;
}

// Seals the payload of a prepared frame with `seal(nonce, text, aad, tag)`.
template <typename Seal>
CoreStatus seal_frame(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame, Seal&& seal) {
  Nonce nonce;
  auto header = frame_prologue(type, seq, frame, nonce);
  if (!header) return header.error();
  const std::size_t payload_len = frame.size() - FRAME_OVERHEAD;
  Tag tag;
  // The header bytes just written are the AAD; the payload sits at FRAME_BODY_OFFSET and the tag
  // is stored right after it.
  if (auto st = seal(nonce, frame.subspan(FRAME_BODY_OFFSET, payload_len), ByteView(*header), tag); !st) return st;
  std::memcpy(frame.data() + FRAME_BODY_OFFSET + payload_len, tag.data(), TAG_LEN);
  return {};
}

// Opens a body with `open(nonce, text, aad, tag)`.
template <typename Open>
CoreResult<std::span<std::uint8_t>> open_body_with(const HeaderBytes& header, const Nonce& nonce,
                                                   std::span<std::uint8_t> body, Open&& open) {
  // A body is ciphertext followed by the tag; a body shorter than a tag fails like a wrong tag.
  if (body.size() < TAG_LEN) return decrypt_failure();
  const std::size_t payload_len = body.size() - TAG_LEN;
  Tag tag;
  std::memcpy(tag.data(), body.data() + payload_len, TAG_LEN);
  auto payload = body.first(payload_len);
  // On failure the open step has already wiped the payload bytes; on success the returned span
  // points into body.
  if (auto st = open(nonce, payload, ByteView(header), tag); !st) return st.error();
  return payload;
}

}  // namespace

CoreStatus seal_frame_in_place(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame,
                               const SessionKey& key) {
  return seal_frame(type, seq, frame, [&](const Nonce& n, std::span<std::uint8_t> text, ByteView aad, Tag& tag) {
    return seal_in_place(key, n, text, aad, tag);
  });
}

CoreResult<Bytes> encode_frame(PacketType type, std::uint32_t seq, ByteView payload, const SessionKey& key) {
  // Checked before allocating; frame_prologue repeats the check on the built frame.
  if (payload.size() > MAX_PAYLOAD_LEN) {
    return payload_too_long(payload.size());
  }
  Bytes frame(payload.size() + FRAME_OVERHEAD);
  // The payload is copied to the body offset and sealed there; the prologue fills in the header
  // and nonce.
  if (!payload.empty()) std::memcpy(frame.data() + FRAME_BODY_OFFSET, payload.data(), payload.size());
  if (auto st = seal_frame_in_place(type, seq, frame, key); !st) return st.error();
  return frame;
}

// header must be the exact bytes received, since they are the AAD the tag covers.
CoreResult<std::span<std::uint8_t>> open_frame_body(const HeaderBytes& header, const Nonce& nonce,
                                                    std::span<std::uint8_t> body, const SessionKey& key) {
  return open_body_with(header, nonce, body,
                        [&](const Nonce& n, std::span<std::uint8_t> text, ByteView aad, const Tag& tag) {
                          return open_in_place(key, n, text, aad, tag);
                        });
}

// The context is created once from the key and reused for every frame this sealer seals.
CoreResult<FrameSealer> FrameSealer::create(const SessionKey& key) {
  auto aead = AeadContext::create(key, AeadContext::Direction::Seal);
  if (!aead) return aead.error();
  return FrameSealer(std::move(aead).value());
}

CoreStatus FrameSealer::seal_in_place(PacketType type, std::uint32_t seq, std::span<std::uint8_t> frame) {
  return seal_frame(type, seq, frame, [&](const Nonce& n, std::span<std::uint8_t> text, ByteView aad, Tag& tag) {
    return aead_.seal(n, text, aad, tag);
  });
}

// As with FrameSealer, one opening context serves every frame.
CoreResult<FrameOpener> FrameOpener::create(const SessionKey& key) {
  auto aead = AeadContext::create(key, AeadContext::Direction::Open);
  if (!aead) return aead.error();
  return FrameOpener(std::move(aead).value());
}

CoreResult<std::span<std::uint8_t>> FrameOpener::open_body(const HeaderBytes& header, const Nonce& nonce,
                                                           std::span<std::uint8_t> body) {
  return open_body_with(header, nonce, body,
                        [&](const Nonce& n, std::span<std::uint8_t> text, ByteView aad, const Tag& tag) {
                          return aead_.open(n, text, aad, tag);
                        });
}

}  // namespace quillvane::core
