// The relay. Only the wire format is fixed (one sealed frame per packet).
// For speed each direction runs as two halves on two threads, joined by a
// few reused buffers: the uplink's device half seals every packet the
// device has ready into one buffer while its stream half writes the buffer
// before; the downlink's stream half reads whole frames into one buffer
// while its device half opens the frames of the one before and lets the
// device join their packets until it would have to wait. Packets are sealed
// and opened where they lie, so the steady state allocates nothing.
#include "relay/tunnel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>
#include <optional>
#include <vector>

#include "log/logging.hpp"
#include "quillvane/core/packet.hpp"
#include "relay/handoff.hpp"
#include "relay/lane_task.hpp"

namespace quillvane::engine::tunnel {
namespace {

using core::FRAME_BODY_OFFSET;
using core::FRAME_OVERHEAD;
using core::HEADER_LEN;
using device::kFamilyHeaderLen;

// Tuning, not protocol.
constexpr std::size_t kReadBufferLen = 65535;           // one device read, as large as any packet
constexpr std::size_t kUplinkBatchLen = 64 * 1024;       // stop gathering frames beyond this...
constexpr std::size_t kUplinkBatchMax = 160 * 1024;      // ...once a device read is used up, or here
constexpr std::size_t kDownlinkBufferLen = 256 * 1024;   // an unfinished frame and a large read
constexpr std::size_t kDownlinkGatherRoom = 64 * 1024;   // read on while this much is free
constexpr std::size_t kBuffers = 3;                      // per direction: filling, emptying, one spare

// Seals the packet that was just read to `frame + FRAME_BODY_OFFSET - 4`
// (or to the body offset without a family header) into a whole frame at
// `frame`. Returns the frame's length, or the refused frame's error.
core::CoreResult<std::size_t> seal_read_packet(std::uint8_t* frame, std::size_t read_len, bool family_header,
                                               TunnelSession& session, core::FrameSealer& sealer) {
  std::size_t payload_len = read_len;
  if (family_header) {
    if (read_len > kFamilyHeaderLen) {
      payload_len = read_len - kFamilyHeaderLen;  // the header is dropped unread
    } else {
      // 1 to 4 bytes are sent whole.
      std::memmove(frame + FRAME_BODY_OFFSET, frame + FRAME_BODY_OFFSET - kFamilyHeaderLen, read_len);
    }
  }
  std::uint32_t seq = session.next_seq();
  auto sealed =
      sealer.seal_in_place(core::PacketType::Data, seq, std::span<std::uint8_t>(frame, payload_len + FRAME_OVERHEAD));
  if (!sealed) return sealed.error();
  return payload_len + FRAME_OVERHEAD;
}

std::uint8_t* read_target(std::uint8_t* frame, bool family_header) {
  return frame + FRAME_BODY_OFFSET - (family_header ? kFamilyHeaderLen : 0);
}

// What is still missing of the frame begun at the start of `bytes` (which
// holds no whole frame); nullopt while its header is unfinished.
std::optional<std::size_t> rest_of_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HEADER_LEN) return std::nullopt;
  auto header = core::decode_header(std::span<const std::uint8_t, HEADER_LEN>(bytes.data(), HEADER_LEN));
  if (!header) return std::nullopt;
  return FRAME_BODY_OFFSET + header->length - bytes.size();
}

// Frames whole in `bytes`, from its start: their length. A header that
// cannot be read counts as the end of `bytes`, so the frame writer meets it
// and ends there as it must.
std::size_t whole_frames(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (bytes.size() - at >= HEADER_LEN) {
    auto header = core::decode_header(std::span<const std::uint8_t, HEADER_LEN>(bytes.data() + at, HEADER_LEN));
    if (!header) return bytes.size();
    const std::size_t frame_len = FRAME_BODY_OFFSET + header->length;
    if (bytes.size() - at < frame_len) break;
    at += frame_len;
  }
  return at;
}

// Uplink, device half: waits for one packet, seals it and every packet the
// device already holds into one buffer, hands that on, and goes on at once.
// A buffer ends where a device read ends: a train of TCP segments split
// over two buffers would reach the peer's device as two joined writes.
asio::awaitable<void> seal_packets(core::SessionKey key, std::shared_ptr<device::TunDevice> device,
                                   std::shared_ptr<TunnelSession> session, std::shared_ptr<Handoff> handoff,
                                   bool family_header) {
  auto sealer = core::FrameSealer::create(key);
  if (!sealer) log::warn(log::target::kTunnel, "编码帧失败: {}", sealer.error().display());
  bool running = static_cast<bool>(sealer);
  while (true) {
    auto index = co_await handoff->take_empty();
    if (!index) co_return;  // the stream half has ended
    std::uint8_t* batch = handoff->buffer(*index).data();
    std::size_t used = 0;
    device::IoResult r;
    if (running) r = co_await device->read(std::span(read_target(batch, family_header), kReadBufferLen));
    while (running) {
      if (r.ec || r.bytes == 0) {
        running = false;
        break;
      }
      auto sealed = seal_read_packet(batch + used, r.bytes, family_header, *session, *sealer);
      if (!sealed) {
        log::warn(log::target::kTunnel, "编码帧失败: {}", sealed.error().display());
        running = false;
        break;
      }
      used += *sealed;
      if (used >= kUplinkBatchMax || (used >= kUplinkBatchLen && !device->holds_read())) break;
      r = device->try_read(std::span(read_target(batch + used, family_header), kReadBufferLen));
      if (r.ec == asio::error::would_block) break;
    }
    // Frames sealed before the device failed still go out.
    handoff->pass({*index, used, !running});
    if (!running) co_return;
  }
}

// Uplink, stream half: writes the sealed buffers in order.
asio::awaitable<void> send_batches(std::shared_ptr<TunnelStream> stream, std::shared_ptr<Handoff> handoff) {
  while (true) {
    auto batch = co_await handoff->take_filled();
    if (!batch) break;
    if (batch->length > 0) {
      auto w = co_await stream->write_all(handoff->buffer(batch->index).first(batch->length));
      if (w.ec || w.bytes != batch->length) break;
    }
    if (batch->last) break;
    handoff->give_back(batch->index);
  }
  handoff->close();
}

// Downlink, stream half: reads what the stream has (while more is here
// already and the buffer has room, read after read: one TLS read gives one
// record) and hands on the whole frames in it; the start of an unfinished
// one moves to the next buffer.
asio::awaitable<void> read_frames(std::shared_ptr<TunnelStream> stream, std::shared_ptr<Handoff> handoff) {
  auto index = co_await handoff->take_empty();
  std::size_t filled = 0;
  while (index) {
    auto buffer = handoff->buffer(*index);
    auto r = co_await stream->read_some(buffer.subspan(filled));
    if (r.ec || r.bytes == 0) {
      handoff->pass({*index, whole_frames(buffer.first(filled)), true});
      co_return;
    }
    filled += r.bytes;
    const bool more = co_await stream->more_ready();
    if (more && buffer.size() - filled >= kDownlinkGatherRoom) continue;
    const std::size_t whole = whole_frames(buffer.first(filled));
    if (whole == 0) continue;  // a frame still on its way (a buffer holds any frame)
    auto next = co_await handoff->take_empty();
    if (!next) co_return;
    filled -= whole;
    std::memcpy(handoff->buffer(*next).data(), buffer.data() + whole, filled);
    // The device half may hold packets back only while the next frame is
    // surely here already: a peer may stop mid-frame (a pause, a lost TCP
    // segment), and what arrived must not wait for it.
    const auto rest = rest_of_frame(handoff->buffer(*next).first(filled));
    const bool next_here = rest && co_await stream->bytes_ready(*rest);
    handoff->pass({*index, whole, false, next_here});
    index = next;
  }
}

// Opens every frame of `frames` and writes its packet; false when the
// downlink ends here (a Close, a broken frame, a device write error).
asio::awaitable<bool> write_frames(core::FrameOpener& opener, std::span<std::uint8_t> frames,
                                   device::TunDevice& device, bool family_header) {
  std::size_t begin = 0;
  while (frames.size() - begin >= HEADER_LEN) {
    std::uint8_t* frame = frames.data() + begin;
    auto header = core::decode_header(std::span<const std::uint8_t, HEADER_LEN>(frame, HEADER_LEN));
    if (!header) co_return false;
    const std::size_t frame_len = FRAME_BODY_OFFSET + header->length;
    if (frames.size() - begin < frame_len) co_return false;  // cannot be: only whole frames come
    core::HeaderBytes header_bytes;
    core::Nonce nonce;
    std::memcpy(header_bytes.data(), frame, HEADER_LEN);
    std::memcpy(nonce.data(), frame + HEADER_LEN, core::NONCE_LEN);
    auto payload = opener.open_body(header_bytes, nonce, std::span(frame + FRAME_BODY_OFFSET, header->length));
    begin += frame_len;
    if (!payload) co_return false;
    switch (header->packet_type) {
      case core::PacketType::Data: {
        if (payload->empty()) break;
        std::span<const std::uint8_t> packet = *payload;
        if (family_header) {
          // The nonce in front of the payload has been used: the header goes there.
          std::uint8_t* at = payload->data() - kFamilyHeaderLen;
          device::put_family_header(at, device::family_for_packet((*payload)[0]));
          packet = std::span<const std::uint8_t>(at, payload->size() + kFamilyHeaderLen);
        }
        auto w = co_await device.write(packet);
        if (w.ec == std::errc::invalid_argument) {
          // No IP packet the device can take (Linux refuses it): only this
          // packet is lost, the tunnel goes on.
          log::debug(log::target::kTunnel, "丢弃设备拒收的数据包（{} 字节）: {}", payload->size(), w.ec.message());
        } else if (w.ec) {
          co_return false;
        }
        break;
      }
      case core::PacketType::Close:
        co_return false;
      case core::PacketType::Heartbeat:
      case core::PacketType::Control:
        break;
    }
  }
  co_return true;
}

// Downlink, device half: opens the frames of each buffer and writes their
// packets. Packets the device held back to join go out before it waits for
// the next buffer, unless that one is here or its bytes are, and before the
// end, however the downlink ends.
asio::awaitable<void> write_packets(core::SessionKey key, std::shared_ptr<Handoff> handoff,
                                    std::shared_ptr<device::TunDevice> device, bool family_header) {
  auto opener = core::FrameOpener::create(key);
  for (bool running = static_cast<bool>(opener); running;) {
    auto frames = co_await handoff->take_filled();
    if (!frames) break;
    auto bytes = handoff->buffer(frames->index).first(frames->length);
    const bool went_on = co_await write_frames(*opener, bytes, *device, family_header);
    running = went_on && !frames->last;
    handoff->give_back(frames->index);
    if (!running || !device->holds_packets() || frames->more || handoff->has_filled()) continue;
    auto flushed = co_await device->flush();
    if (flushed.ec) running = false;
  }
  if (device->holds_packets()) (void)co_await device->flush();
  handoff->close();
}

// One direction: the emptying half ends it (after the filling half's last
// buffer, or on an error of its own); the filling half is then stopped. A
// cancelled caller stops both. Returns when both have ended.
asio::awaitable<void> run_halves(LaneTask& filling, LaneTask& emptying, Handoff& handoff) {
  co_await asio::this_coro::throw_if_cancelled(false);
  (void)co_await emptying.ended();
  handoff.close();
  emptying.stop();
  filling.stop();
  co_await asio::this_coro::reset_cancellation_state();
  // (Not `while (!co_await ...)`: GCC 12 miscompiles a co_await in a loop
  // condition.)
  for (LaneTask* task : {&emptying, &filling}) {
    bool ended = false;
    while (!ended) ended = co_await task->ended();
  }
}

asio::any_io_executor lane_or(const asio::any_io_executor& device_lane, const asio::any_io_executor& stream_lane) {
  return device_lane ? device_lane : stream_lane;
}

}  // namespace

asio::awaitable<void> uplink(core::SessionKey key, std::shared_ptr<device::TunDevice> device,
                             std::shared_ptr<TunnelStream> stream, std::shared_ptr<TunnelSession> session,
                             bool family_header, asio::any_io_executor device_lane) {
  const auto executor = co_await asio::this_coro::executor;
  auto handoff = std::make_shared<Handoff>(executor, kBuffers, kUplinkBatchMax + FRAME_OVERHEAD + kReadBufferLen);
  {
    const auto stream_lane = stream->relay_executor();
    LaneTask sending(stream_lane, send_batches(stream, handoff));
    LaneTask sealing(lane_or(device_lane, stream_lane), seal_packets(std::move(key), device, session, handoff, family_header));
    co_await run_halves(sealing, sending, *handoff);
  }
  log::info(log::target::kTunnel, "上行任务退出");
}

asio::awaitable<void> downlink(core::SessionKey key, std::shared_ptr<TunnelStream> stream,
                               std::shared_ptr<device::TunDevice> device, bool family_header,
                               asio::any_io_executor device_lane) {
  const auto executor = co_await asio::this_coro::executor;
  auto handoff = std::make_shared<Handoff>(executor, kBuffers, kDownlinkBufferLen);
  {
    const auto stream_lane = stream->relay_executor();
    LaneTask writing(lane_or(device_lane, stream_lane), write_packets(std::move(key), handoff, device, family_header));
    LaneTask reading(stream_lane, read_frames(stream, handoff));
    co_await run_halves(reading, writing, *handoff);
  }
  log::info(log::target::kTunnel, "下行任务退出");
}

asio::awaitable<void> run_tunnel(std::shared_ptr<device::TunDevice> device, std::shared_ptr<TunnelStream> stream,
                                 std::shared_ptr<TunnelSession> session, asio::any_io_executor device_lane) {
  auto executor = co_await asio::this_coro::executor;
  // Room for both tasks' signals, so the one that ends second never waits.
  using Finished = asio::experimental::concurrent_channel<void(std::error_code, int)>;
  auto finished = std::make_shared<Finished>(executor, 2);
  auto signal_end = [finished](std::exception_ptr) { finished->try_send(std::error_code{}, 0); };

  // Each direction's stream half runs where the stream's work runs, its
  // device half on the device's lane: sealing and device I/O of one buffer
  // overlap the TLS work of the one before.
  constexpr bool kFamilyHeader = true;
  auto relay = stream->relay_executor();
  asio::co_spawn(relay, uplink(session->key, device, stream, session, kFamilyHeader, device_lane), signal_end);
  asio::co_spawn(relay, downlink(session->key, stream, device, kFamilyHeader, device_lane), signal_end);

  std::error_code ec;
  (void)co_await finished->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  log::info(log::target::kTunnel, "隧道转发结束");
}

}  // namespace quillvane::engine::tunnel
