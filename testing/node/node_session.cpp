#include "node_session.hpp"

#include <openssl/ssl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <fmt/format.h>

#include "quillvane/core/packet.hpp"
#include "quillvane/core/packet_io.hpp"
#include "server_handshake.hpp"

namespace quillvane::testnode {
namespace {

using asio::use_awaitable;
constexpr auto kTuple = asio::experimental::as_tuple(use_awaitable);
constexpr auto kShutdownWait = std::chrono::seconds(1);
constexpr auto kDrainWait = std::chrono::seconds(5);

// One line per event on standard error, written whole.
template <typename... Args>
void note(unsigned id, fmt::format_string<Args...> format, Args&&... args) {
  const auto line = fmt::format("testnode[{}]: {}\n", id, fmt::format(format, std::forward<Args>(args)...));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string server_name_of(TlsStream& tls) {
  const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
  return name ? fmt::format("\"{}\"", name) : std::string("(none)");
}

core::Bytes random_bytes(std::size_t n) {
  core::Bytes bytes(n);
  (void)core::fill_os_random(bytes);
  return bytes;
}

// Random bytes that are sure not to pass for a frame header.
core::Bytes garbage(std::size_t n) {
  auto bytes = random_bytes(std::max<std::size_t>(n, core::HEADER_LEN));
  std::span<const std::uint8_t, core::HEADER_LEN> header(bytes.data(), core::HEADER_LEN);
  if (core::decode_header(header)) bytes[0] ^= 0xFF;
  bytes.resize(n);
  return bytes;
}

// A header that announces 65,535 bytes of body, followed by far fewer.
core::Bytes too_long_frame(std::uint32_t seq) {
  core::FrameHeader header;
  header.packet_type = core::PacketType::Control;
  header.seq = seq;
  header.length = 0xFFFF;
  const auto head = header.to_bytes();
  core::Bytes bytes(head.begin(), head.end());
  const auto rest = random_bytes(core::NONCE_LEN + 100);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

Result<core::Bytes> first_frame(const NodeOptions& options, const core::SessionKey& key, std::uint32_t seq) {
  switch (options.first_frame) {
    case FirstFrame::Garbage: return garbage(options.garbage_bytes);
    case FirstFrame::TooLong: return too_long_frame(seq);
    case FirstFrame::Assignment: break;
  }
  const auto type = core::packet_type_from_byte(options.first_frame_type).value_or(core::PacketType::Control);
  auto frame = core::encode_frame(type, seq, options.assignment, key);
  if (!frame) return frame.error().to_error();
  if (options.broken_tag) frame->back() ^= 0x01;
  return std::move(*frame);
}

template <typename Stream>
asio::awaitable<bool> send(Stream& out, const core::Bytes& bytes) {
  auto [ec, n] = co_await asio::async_write(out, asio::buffer(bytes), kTuple);
  co_return !ec;
}

// Everything after the TLS handshake, up to the close.
asio::awaitable<void> run_script(TlsStream& tls, const NodeOptions& options, unsigned id) {
  if (options.close_after_tls) co_return;
  ShapedStream out(tls, options.shape);
  struct BudgetNote {
    ShapedStream<TlsStream>& out;
    unsigned id;
    ~BudgetNote() {
      if (out.budget_spent()) note(id, "output stopped after byte {}", out.written());
    }
  } budget_note{out, id};
  auto key = co_await node::perform_server_handshake(out, options.psk);
  if (!key) {
    note(id, "handshake failed: {}", key.error().display());
    co_return;
  }
  note(id, "handshake done, client tag ok");
  if (options.close_after_handshake) co_return;

  std::uint32_t seq = 1;
  auto frame = first_frame(options, *key, seq++);
  if (!frame) {
    note(id, "cannot build the first frame: {}", frame.error().message());
    co_return;
  }
  if (!co_await send(out, *frame)) co_return;
  note(id, "first frame sent ({} bytes)", frame->size());
  // After a frame the client cannot read through, waiting would only leave
  // both sides waiting: the node ends the connection.
  if (options.first_frame != FirstFrame::Assignment) co_return;

  // A relaying node counts relayed frames too and sends its Close itself.
  if (options.close_after_frames && !options.relay.enabled) {
    for (; seq <= *options.close_after_frames; ++seq) {
      // Frames between the assignment and the Close carry nothing.
      auto filler = core::encode_frame(core::PacketType::Heartbeat, seq, {}, *key);
      if (!filler || !co_await send(out, *filler)) co_return;
    }
    auto close = core::encode_frame(core::PacketType::Close, seq++, {}, *key);
    if (!close || !co_await send(out, *close)) co_return;
    note(id, "Close frame sent after {} frames", *options.close_after_frames);
  }

  if (options.relay.enabled) {
    co_await run_relay(RelayContext{tls, *key, seq, options.assignment, options.close_after_frames}, options.relay);
    co_return;
  }
  unsigned frames = 0;
  for (;;) {
    auto received = co_await core::read_frame(tls, *key);
    if (!received) {
      note(id, "client frames: {}, then {}", frames, received.error().display());
      break;
    }
    ++frames;
  }
  co_return;
}

// Sends close_notify when asked (waiting briefly for the client's), then
// half-closes TCP and reads until the client closes too, so that nothing the
// client sent is left unread (which would turn the close into a reset).
asio::awaitable<void> close_connection(TlsStream& tls, bool graceful) {
  auto& socket = tls.next_layer();
  asio::steady_timer timer(socket.get_executor());
  auto cancel_on_expiry = [&socket](std::error_code ec) {
    if (!ec) socket.cancel();
  };
  if (graceful) {
    timer.expires_after(kShutdownWait);
    timer.async_wait(cancel_on_expiry);
    co_await tls.async_shutdown(kTuple);
    timer.cancel();
  }
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  timer.expires_after(kDrainWait);
  timer.async_wait(cancel_on_expiry);
  std::array<char, 4096> sink{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
  }
  timer.cancel();
  socket.close(ignored);
}

}  // namespace

asio::awaitable<void> serve_session(asio::ip::tcp::socket socket, asio::ssl::context& tls_context,
                                    const NodeOptions& options, unsigned id) {
  TlsStream tls(std::move(socket), tls_context);
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (ec) {
    note(id, "TLS handshake failed: {}", ec.message());
    co_await close_connection(tls, false);
    co_return;
  }
  note(id, "TLS handshake done, {}, SNI: {}", SSL_get_version(tls.native_handle()), server_name_of(tls));
  co_await run_script(tls, options, id);
  co_await close_connection(tls, !options.abrupt_close);
  note(id, "connection closed");
}

}  // namespace quillvane::testnode
