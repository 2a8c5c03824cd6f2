/*
 * Checks the frame format. A 10-byte header holds two magic bytes masked by magic_mask of the
 * seq's low byte, a version byte, the packet type, a big-endian seq and a big-endian body length.
 * After it come a 12-byte nonce and the sealed body with its 16-byte tag. encode_frame builds a
 * frame from a payload, seal_frame_in_place and FrameSealer seal a payload already placed at
 * FRAME_BODY_OFFSET, and open_frame_body and FrameOpener reverse either. decode_header checks the
 * magic and the type and accepts any version byte.
 */
#include "quillvane/core/packet.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace quillvane::core {
namespace {

SessionKey test_key() {
  std::array<std::uint8_t, KEY_LEN> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return SessionKey::from_bytes(raw);
}

HeaderBytes header_of(const Bytes& frame) {
  HeaderBytes h{};
  // Copies the first HEADER_LEN bytes, so the frame must be at least that long.
  std::memcpy(h.data(), frame.data(), HEADER_LEN);
  return h;
}

TEST(PacketType, NamesAndValues) {
  EXPECT_EQ(to_string(PacketType::Data), "Data");
  EXPECT_EQ(to_string(PacketType::Heartbeat), "Heartbeat");
  EXPECT_EQ(to_string(PacketType::Control), "Control");
  EXPECT_EQ(to_string(PacketType::Close), "Close");
  // Type bytes 0 and 5 fall outside the known set, while 3 maps to Control.
  EXPECT_FALSE(packet_type_from_byte(0));
  EXPECT_EQ(packet_type_from_byte(3), PacketType::Control);
  EXPECT_FALSE(packet_type_from_byte(5));
}

TEST(EncodeFrame, LayoutOfAnEmptyFrame) {
  auto frame = encode_frame(PacketType::Close, 0x01020304, {}, test_key());
  ASSERT_TRUE(frame.ok());
  ASSERT_EQ(frame->size(), 38u);
  // The mask is seq's low byte 0x04 plus MAGIC_ADDEND, wrapping at 256 through the uint8_t cast.
  const std::uint8_t mask = static_cast<std::uint8_t>(0x04 + MAGIC_ADDEND);
  // Masked magic, version 1, type 4 (Close), seq 0x01020304 big-endian, then length 16, which is
  // just the tag.
  const Bytes expected_header{static_cast<std::uint8_t>(0x42 ^ mask), static_cast<std::uint8_t>(0x43 ^ mask),
                              1, 4, 0x01, 0x02, 0x03, 0x04, 0x00, 0x10};
  EXPECT_EQ(Bytes(frame->begin(), frame->begin() + HEADER_LEN), expected_header);
}

TEST(EncodeFrame, MagicIsMaskedBySeqLowByte) {
  const auto key = test_key();
  auto a = encode_frame(PacketType::Data, 0x100, {}, key);
  auto b = encode_frame(PacketType::Data, 0x101, {}, key);
  auto c = encode_frame(PacketType::Data, 0x200, {}, key);  // same low byte as a
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Seq 0x100 and 0x101 differ in the low byte, so their masked magic differs; 0x200 shares the
  // low byte 0x00 with 0x100.
  EXPECT_NE(Bytes(a->begin(), a->begin() + 2), Bytes(b->begin(), b->begin() + 2));
  EXPECT_EQ(Bytes(a->begin(), a->begin() + 2), Bytes(c->begin(), c->begin() + 2));
}

TEST(EncodeFrame, EveryFrameHasAFreshNonce) {
  const auto key = test_key();
  const Bytes payload(100, 0xAB);
  auto a = encode_frame(PacketType::Data, 7, payload, key);
  auto b = encode_frame(PacketType::Data, 7, payload, key);
  ASSERT_TRUE(a.ok() && b.ok());
  // Bytes 10..21 are the nonce. Two encodes of the same input differ there, and so in the whole
  // frame.
  EXPECT_NE(Bytes(a->begin() + 10, a->begin() + 22), Bytes(b->begin() + 10, b->begin() + 22));
  EXPECT_NE(*a, *b);
}

TEST(EncodeFrame, PayloadLimit) {
  const auto key = test_key();
  auto largest = encode_frame(PacketType::Data, 1, Bytes(MAX_PAYLOAD_LEN, 1), key);
  ASSERT_TRUE(largest.ok());
  // The largest payload plus 16 tag bytes makes a length of 0xFFFF, the top of the 16-bit field,
  // seen in bytes 8 and 9; one more byte cannot be encoded.
  EXPECT_EQ(largest->size(), MAX_PAYLOAD_LEN + 38);
  EXPECT_EQ((*largest)[8], 0xFF);
  EXPECT_EQ((*largest)[9], 0xFF);

  auto too_long = encode_frame(PacketType::Data, 1, Bytes(MAX_PAYLOAD_LEN + 1, 1), key);
  ASSERT_FALSE(too_long.ok());
  // Oversize is reported with the Crypto kind, not Decode.
  EXPECT_EQ(too_long.error().kind(), QuillvaneError::Kind::Crypto);
  EXPECT_EQ(too_long.error().display(), "加密错误: 负载过长: 65520 字节，上限 65519");
}

TEST(DecodeHeader, ReadsBackWhatEncodeWrote) {
  for (std::uint32_t seq : {0u, 255u, 256u, 0xFFFFFFFFu}) {
    auto frame = encode_frame(PacketType::Heartbeat, seq, Bytes(5, 0), test_key());
    ASSERT_TRUE(frame.ok());
    auto h = decode_header(header_of(*frame));
    ASSERT_TRUE(h.ok()) << h.error().display();
    EXPECT_EQ(h->packet_type, PacketType::Heartbeat);
    EXPECT_EQ(h->seq, seq);
    // 5 payload bytes plus the 16-byte tag.
    EXPECT_EQ(h->length, 21);
  }
}

TEST(DecodeHeader, VersionByteIsNotExamined) {
  // Versions 0 and 9 both decode, so a changed version has to be caught by the seal instead.
  for (std::uint8_t version : {0, 9}) {
    FrameHeader header;
    header.version = version;
    header.seq = 42;
    header.length = 16;
    auto h = decode_header(header.to_bytes());
    ASSERT_TRUE(h.ok()) << int{version};
    EXPECT_EQ(h->seq, 42u);
  }
}

TEST(DecodeHeader, Rejections) {
  struct Case {
    HeaderBytes header;
    std::string display;
  };
  // seq 1: mask 0x01 + MAGIC_ADDEND; the magic sent without it.
  const std::uint8_t mask1 = magic_mask(1);
  char unmasked[5];
  // The magic sent raw and unmasked with mask1 gives the value decode_header reports, printed as
  // four uppercase hex digits.
  std::snprintf(unmasked, sizeof unmasked, "%02X%02X", 0x42 ^ mask1, 0x43 ^ mask1);
  FrameHeader type0;
  type0.seq = 9;
  // type0 starts from a default FrameHeader with seq 9. Only the type byte is overwritten, so the
  // magic stays valid and the type is the only fault.
  HeaderBytes type0_bytes = type0.to_bytes();
  type0_bytes[3] = 0;
  HeaderBytes type5_bytes = type0_bytes;
  type5_bytes[3] = 5;
  const Case cases[] = {
      {{0x42, 0x43, 1, 1, 0, 0, 0, 1, 0, 16}, std::string("数据包解码错误: Magic 校验失败: 0x") + unmasked + "，期望 0x4243"},
      {type0_bytes, "数据包解码错误: 未知包类型: 0x00"},
      {type5_bytes, "数据包解码错误: 未知包类型: 0x05"},
  };
  // With a zero mask the unmasked magic would match, and the first case would decode.
  ASSERT_NE(mask1, 0);
  for (const auto& c : cases) {
    auto h = decode_header(c.header);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().kind(), QuillvaneError::Kind::Decode);
    EXPECT_EQ(h.error().display(), c.display);
  }
}

TEST(SealFrameInPlace, SealsThePayloadWhereItLies) {
  const auto key = test_key();
  const Bytes payload{0x45, 0, 0, 20, 1, 2, 3};
  // The caller lays out the frame: room for header and nonce, the payload at FRAME_BODY_OFFSET,
  // then tag space at the end.
  Bytes frame(payload.size() + FRAME_OVERHEAD);
  std::memcpy(frame.data() + FRAME_BODY_OFFSET, payload.data(), payload.size());
  ASSERT_TRUE(seal_frame_in_place(PacketType::Data, 5, frame, key).ok());

  auto h = decode_header(header_of(frame));
  ASSERT_TRUE(h.ok());
  // The length field counts payload plus tag, here 7 + 16 = 23.
  EXPECT_EQ(h->length, payload.size() + TAG_LEN);
  Nonce nonce{};
  std::memcpy(nonce.data(), frame.data() + HEADER_LEN, NONCE_LEN);
  auto opened = open_frame_body(header_of(frame), nonce, std::span(frame).subspan(FRAME_BODY_OFFSET), key);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), payload);

  // One byte short of an empty frame, so sealing must report an error.
  Bytes too_small(FRAME_OVERHEAD - 1);
  EXPECT_FALSE(seal_frame_in_place(PacketType::Data, 5, too_small, key).ok());
}

TEST(FrameSealerAndOpener, InteroperateWithTheOneShotFunctions) {
  const auto key = test_key();
  auto sealer = FrameSealer::create(key);
  auto opener = FrameOpener::create(key);
  ASSERT_TRUE(sealer.ok() && opener.ok());
  for (std::uint32_t seq : {1u, 2u, 0xFFFFFFFFu}) {
    // Payload sizes are 100 and 200 bytes, then 300 bytes for 0xFFFFFFFF, whose remainder mod 7 is
    // 3.
    const Bytes payload(seq % 7 * 100, static_cast<std::uint8_t>(seq));
    // Sealer -> one-shot opener.
    Bytes frame(payload.size() + FRAME_OVERHEAD);
    if (!payload.empty()) std::memcpy(frame.data() + FRAME_BODY_OFFSET, payload.data(), payload.size());
    ASSERT_TRUE(sealer->seal_in_place(PacketType::Data, seq, frame).ok());
    Nonce nonce{};
    std::memcpy(nonce.data(), frame.data() + HEADER_LEN, NONCE_LEN);
    auto opened = open_frame_body(header_of(frame), nonce, std::span(frame).subspan(FRAME_BODY_OFFSET), key);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), payload);

    // encode_frame -> opener, also after a tampered frame.
    auto encoded = encode_frame(PacketType::Control, seq, payload, key);
    ASSERT_TRUE(encoded.ok());
    std::memcpy(nonce.data(), encoded->data() + HEADER_LEN, NONCE_LEN);
    Bytes tampered = *encoded;
    // Byte 2 is the version; decode_header would accept the change, but the open must fail.
    tampered[2] ^= 1;
    EXPECT_FALSE(opener->open_body(header_of(tampered), nonce, std::span(tampered).subspan(FRAME_BODY_OFFSET)).ok());
    // The same opener still opens the untouched frame after a failed open, so a failure leaves it
    // usable.
    auto reopened = opener->open_body(header_of(*encoded), nonce, std::span(*encoded).subspan(FRAME_BODY_OFFSET));
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(Bytes(reopened->begin(), reopened->end()), payload);
  }
}

}  // namespace
}  // namespace quillvane::core
