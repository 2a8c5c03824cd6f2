/*
 * Tests read_frame and read_frame_into, which pull one sealed frame off a stream. They read the
 * fixed-size header first and validate it with decode_header, then read the nonce and the
 * length-declared body and open it with the session key. Frames are built with encode_frame and
 * fed through ScriptedStream chunks. The stream's bytes_read count shows exactly how far the
 * reader got before stopping. Errors keep their kind: a stream that ends early is Io, a bad header
 * is Decode, and a failed open is Crypto.
 */
#include "quillvane/core/packet_io.hpp"

#include "quillvane/testing/run_awaitable.hpp"
#include "quillvane/testing/scripted_stream.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstring>

namespace quillvane::core {
namespace {

using testing::ScriptedStream;
using testing::run_awaitable;

SessionKey test_key() {
  std::array<std::uint8_t, KEY_LEN> raw{};
  // Each byte is 0xA0 xor its index (byte 0 is 0xA0, byte 1 is 0xA1), giving a fixed, non-uniform
  // key.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  return SessionKey::from_bytes(raw);
}

Bytes encoded(PacketType type, std::uint32_t seq, const Bytes& payload, const SessionKey& key) {
  auto frame = encode_frame(type, seq, payload, key);
  // Throws so that a failing encode aborts the test with the error's text instead of passing on a
  // bad frame.
  if (!frame.ok()) throw std::runtime_error(frame.error().display());
  return std::move(frame).value();
}

class ReadFrame : public ::testing::Test {
 protected:
  CoreResult<Frame> read(ScriptedStream& stream) { return run_awaitable(io_, read_frame(stream, key_)); }

  asio::io_context io_;
  SessionKey key_ = test_key();
};

TEST_F(ReadFrame, RoundTripsTypeSeqAndPayload) {
  const Bytes payload{0x45, 0x00, 0x00, 0x1c, 9, 8, 7, 6, 5};
  // 255 and 256 straddle the low-byte boundary that masks the magic, and 0xFFFFFFFF is the largest
  // seq.
  for (std::uint32_t seq : {0u, 255u, 256u, 0xFFFFFFFFu}) {
    ScriptedStream stream(io_.get_executor());
    stream.add_read_chunk(encoded(PacketType::Data, seq, payload, key_));
    auto frame = read(stream);
    ASSERT_TRUE(frame.ok()) << frame.error().display();
    EXPECT_EQ(frame->packet_type, PacketType::Data);
    EXPECT_EQ(frame->seq, seq);
    EXPECT_EQ(frame->payload, payload);
  }
}

TEST_F(ReadFrame, EmptyPayload) {
  ScriptedStream stream(io_.get_executor());
  const Bytes wire = encoded(PacketType::Heartbeat, 3, {}, key_);
  // 10 header bytes, 12 nonce bytes and a 16-byte tag with no payload give 38.
  ASSERT_EQ(wire.size(), 38u);
  stream.add_read_chunk(wire);
  auto frame = read(stream);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->packet_type, PacketType::Heartbeat);
  EXPECT_TRUE(frame->payload.empty());
}

TEST_F(ReadFrame, PiecewiseArrivalOneByteAtATime) {
  ScriptedStream stream(io_.get_executor());
  const Bytes payload(300, 0x5A);
  const Bytes wire = encoded(PacketType::Control, 77, payload, key_);
  // One chunk per byte forces the reader to resume after every partial read.
  for (std::uint8_t byte : wire) stream.add_read_chunk(std::span(&byte, 1));
  auto frame = read(stream);
  ASSERT_TRUE(frame.ok()) << frame.error().display();
  EXPECT_EQ(frame->payload, payload);
  EXPECT_EQ(stream.bytes_read(), wire.size());
}

TEST_F(ReadFrame, StreamEndingAnywhereInsideAFrameIsEarlyEof) {
  const Bytes wire = encoded(PacketType::Data, 1, Bytes(40, 1), key_);
  // Cuts at the empty stream, inside the header, at the header's end (10), inside the nonce (21),
  // at the nonce's end (22), and one byte short of the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{10}, std::size_t{21}, std::size_t{22},
                          wire.size() - 1}) {
    ScriptedStream stream(io_.get_executor());
    stream.add_read_chunk(std::span(wire).first(cut));
    auto frame = read(stream);
    ASSERT_FALSE(frame.ok()) << cut;
    EXPECT_EQ(frame.error().kind(), QuillvaneError::Kind::Io);
    EXPECT_EQ(frame.error().io_error(), make_error_code(IoErrc::unexpected_eof));
    EXPECT_EQ(frame.error().display(), "I/O 错误: early eof");
  }
}

TEST_F(ReadFrame, OtherStreamErrorsPassThroughUnchanged) {
  ScriptedStream stream(io_.get_executor());
  const Bytes wire = encoded(PacketType::Data, 1, {}, key_);
  // 12 bytes: the whole header plus two nonce bytes, then the reset.
  stream.add_read_chunk(std::span(wire).first(12));
  const auto reset = std::make_error_code(std::errc::connection_reset);
  stream.end_reads_with(reset);
  auto frame = read(stream);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().io_error(), reset);
}

TEST_F(ReadFrame, BadHeaderLeavesTheRestUnread) {
  ScriptedStream stream(io_.get_executor());
  Bytes wire = encoded(PacketType::Data, 1, Bytes(10, 0), key_);
  // Byte 3 is the packet type and 5 is not a known type. The magic still decodes, since its mask
  // depends only on seq.
  wire[3] = 5;
  stream.add_read_chunk(wire);
  auto frame = read(stream);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().display(), "数据包解码错误: 未知包类型: 0x05");
  // The reader stops right after the header, so nothing past it is consumed.
  EXPECT_EQ(stream.bytes_read(), HEADER_LEN);
}

TEST_F(ReadFrame, LengthBelowTheTagReadsThatManyBytesAndFailsCrypto) {
  // A declared length shorter than the tag cannot hold one. The reader still reads exactly that
  // many body bytes and lets the open fail.
  for (std::uint16_t length = 0; length < TAG_LEN; ++length) {
    FrameHeader header;
    header.packet_type = PacketType::Data;
    header.seq = 1000 + length;
    header.length = length;
    const HeaderBytes hb = header.to_bytes();
    Bytes wire(hb.begin(), hb.end());
    wire.resize(HEADER_LEN + NONCE_LEN + length + 50, 0x11);  // extra bytes must stay unread
    ScriptedStream stream(io_.get_executor());
    stream.add_read_chunk(wire);
    auto frame = read(stream);
    ASSERT_FALSE(frame.ok()) << length;
    EXPECT_EQ(frame.error().kind(), QuillvaneError::Kind::Crypto);
    EXPECT_EQ(frame.error().display(), "加密错误: 解密失败（可能数据被篡改）: aead error");
    // For example, length 5 consumes 10 + 12 + 5 = 27 bytes and leaves the 50 padding bytes
    // unread.
    EXPECT_EQ(stream.bytes_read(), HEADER_LEN + NONCE_LEN + length);
  }
}

TEST_F(ReadFrame, ChangedHeaderByteFailsTheSealEvenWhenTheHeaderDecodes) {
  const Bytes good = encoded(PacketType::Data, 300, Bytes(20, 3), key_);
  // version, type (still valid), seq low byte with the magic re-masked, length unchanged
  for (std::size_t index : {std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    Bytes wire = good;
    if (index == 2) wire[2] = 9;
    if (index == 3) wire[3] = 3;
    // Seq 300 has low byte 0x2C, and flipping bit 0 of byte 7 turns it into 301. Both magic bytes
    // are then re-masked with the new mask so the header still decodes.
    if (index == 7) {
      const std::uint8_t old_mask = magic_mask(300);
      wire[7] ^= 1;
      const std::uint8_t new_mask = magic_mask(301);
      wire[0] ^= old_mask ^ new_mask;
      wire[1] ^= old_mask ^ new_mask;
    }
    // The altered header still decodes, so the failure below comes from the seal, which therefore
    // covers the header bytes.
    ASSERT_TRUE(decode_header(std::span<const std::uint8_t, HEADER_LEN>(wire.data(), HEADER_LEN)).ok());
    ScriptedStream stream(io_.get_executor());
    stream.add_read_chunk(wire);
    auto frame = read(stream);
    ASSERT_FALSE(frame.ok()) << index;
    EXPECT_EQ(frame.error().kind(), QuillvaneError::Kind::Crypto);
  }
}

TEST_F(ReadFrame, WrongKeyFailsCrypto) {
  ScriptedStream stream(io_.get_executor());
  stream.add_read_chunk(encoded(PacketType::Data, 1, Bytes(10, 1), key_));
  // A key different from the one that sealed the frame.
  std::array<std::uint8_t, KEY_LEN> other{};
  auto frame = run_awaitable(io_, read_frame(stream, SessionKey::from_bytes(other)));
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().kind(), QuillvaneError::Kind::Crypto);
}

TEST_F(ReadFrame, IntoAReusedBufferWithHeadroom) {
  ScriptedStream stream(io_.get_executor());
  const Bytes big(1400, 0x60), small{0x45, 1, 2};
  stream.add_read_chunk(encoded(PacketType::Data, 1, big, key_));
  stream.add_read_chunk(encoded(PacketType::Data, 2, small, key_));
  stream.add_read_chunk(encoded(PacketType::Close, 3, {}, key_));
  Bytes buffer;
  // One FrameOpener built from the key is reused across reads; seq 2 goes through the key overload
  // instead, and both fill the same buffer.
  auto opener = FrameOpener::create(key_);
  ASSERT_TRUE(opener.ok());
  for (const auto& [seq, expected] : {std::pair{1u, big}, std::pair{2u, small}, std::pair{3u, Bytes{}}}) {
    // The 1400-byte frame grows buffer first, and the smaller frames after it are decoded into the
    // same storage.
    auto frame = seq == 2 ? run_awaitable(io_, read_frame_into(stream, key_, buffer))
                          : run_awaitable(io_, read_frame_into(stream, *opener, buffer));
    ASSERT_TRUE(frame.ok()) << frame.error().display();
    EXPECT_EQ(frame->seq, seq);
    EXPECT_EQ(Bytes(frame->payload.begin(), frame->payload.end()), expected);
    // The payload is a view inside buffer that starts at least FRAME_PAYLOAD_HEADROOM bytes in,
    // leaving room in front of it.
    EXPECT_GE(frame->payload.data() - buffer.data(), static_cast<std::ptrdiff_t>(FRAME_PAYLOAD_HEADROOM));
  }
  // All three frames are consumed, so a fourth read runs off the end of the scripted data.
  auto end = run_awaitable(io_, read_frame_into(stream, *opener, buffer));
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().display(), "I/O 错误: early eof");
}

}  // namespace
}  // namespace quillvane::core
