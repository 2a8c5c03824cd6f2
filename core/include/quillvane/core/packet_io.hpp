// Reading whole frames from any Asio async read stream (C++20 coroutines).
// A sender writes the bytes of encode_frame (or seal_frame_in_place) to its
// stream itself.
#pragma once

#include "quillvane/core/packet.hpp"
#include "quillvane/core/stream_io.hpp"

#include <asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

namespace quillvane::core {

struct Frame {
  PacketType packet_type;
  std::uint32_t seq;
  Bytes payload;
};

// Reads one frame and opens it: header (10), decode_header, nonce (12), body
// (length). A stream that ends early gives Io "early eof"; a bad header
// gives Decode with the rest left unread; a body under 16 bytes or a failed
// tag gives Crypto. After any error the stream is somewhere inside a frame
// and must be given up. One allocation: the body buffer becomes the payload.
template <typename AsyncReadStream>
asio::awaitable<CoreResult<Frame>> read_frame(AsyncReadStream& stream, const SessionKey& key) {
  HeaderBytes header{};
  if (auto st = co_await read_exact(stream, header); !st) co_return st.error();
  auto decoded = decode_header(header);
  if (!decoded) co_return decoded.error();
  Nonce nonce{};
  if (auto st = co_await read_exact(stream, nonce); !st) co_return st.error();
  Bytes body(decoded->length);
  if (auto st = co_await read_exact(stream, body); !st) co_return st.error();
  auto payload = open_frame_body(header, nonce, body, key);
  if (!payload) co_return payload.error();
  body.resize(payload->size());
  co_return Frame{decoded->packet_type, decoded->seq, std::move(body)};
}

// A frame opened inside a caller's buffer.
struct FrameView {
  PacketType packet_type;
  std::uint32_t seq;
  std::span<std::uint8_t> payload;  // inside the buffer, valid until its next use
};

// Bytes of the buffer in front of every FrameView payload that the caller may
// overwrite, e.g. with the tun device's 4-byte family header, so the packet
// goes to the device in one write without a copy.
inline constexpr std::size_t FRAME_PAYLOAD_HEADROOM = NONCE_LEN;

namespace detail {

template <typename AsyncReadStream, typename OpenBody>
asio::awaitable<CoreResult<FrameView>> read_frame_into(AsyncReadStream& stream, Bytes& buffer, OpenBody open_body) {
  HeaderBytes header{};
  if (auto st = co_await read_exact(stream, header); !st) co_return st.error();
  auto decoded = decode_header(header);
  if (!decoded) co_return decoded.error();
  const std::size_t rest = NONCE_LEN + decoded->length;
  if (buffer.size() < rest) buffer.resize(rest);
  auto span = std::span(buffer).first(rest);
  if (auto st = co_await read_exact(stream, span); !st) co_return st.error();
  Nonce nonce{};
  std::copy_n(span.begin(), NONCE_LEN, nonce.begin());
  auto payload = open_body(header, nonce, span.subspan(NONCE_LEN));
  if (!payload) co_return payload.error();
  co_return FrameView{decoded->packet_type, decoded->seq, *payload};
}

}  // namespace detail

// read_frame for a relay: the same checks and errors, but the frame lands in
// `buffer` (grown when needed, reused from frame to frame) and is opened in
// place by the task's FrameOpener; nonce and body come in one read.
template <typename AsyncReadStream>
asio::awaitable<CoreResult<FrameView>> read_frame_into(AsyncReadStream& stream, FrameOpener& opener,
                                                       Bytes& buffer) {
  return detail::read_frame_into(stream, buffer, [&opener](const HeaderBytes& h, const Nonce& n,
                                                           std::span<std::uint8_t> body) {
    return opener.open_body(h, n, body);
  });
}

// The same with a fresh cipher per frame from the session key.
template <typename AsyncReadStream>
asio::awaitable<CoreResult<FrameView>> read_frame_into(AsyncReadStream& stream, const SessionKey& key,
                                                       Bytes& buffer) {
  return detail::read_frame_into(stream, buffer, [&key](const HeaderBytes& h, const Nonce& n,
                                                        std::span<std::uint8_t> body) {
    return open_frame_body(h, n, body, key);
  });
}

}  // namespace quillvane::core
