// The relay. Only the wire format is fixed (one sealed frame per packet);
// for speed the uplink gathers every packet the device has ready into one
// stream write, and the downlink reads what the stream has, opens every
// whole frame in it and lets the device join their packets until it would
// have to wait for the stream. Packets are sealed and opened where they lie in two
// reused buffers, so the steady state allocates nothing.
#include "relay/tunnel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>
#include <vector>

#include "log/logging.hpp"
#include "quillvane/core/packet.hpp"

namespace quillvane::engine::tunnel {
namespace {

using core::FRAME_BODY_OFFSET;
using core::FRAME_OVERHEAD;
using core::HEADER_LEN;
using device::kFamilyHeaderLen;

// Tuning, not protocol.
constexpr std::size_t kReadBufferLen = 65535;      // one device read, as large as any packet
constexpr std::size_t kUplinkBatchLen = 64 * 1024;  // stop gathering frames beyond this
constexpr std::size_t kDownlinkBufferLen = 256 * 1024;
constexpr std::size_t kMaxFrameLen = FRAME_BODY_OFFSET + 0xFFFF;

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

}  // namespace

asio::awaitable<void> uplink(core::SessionKey key, std::shared_ptr<device::TunDevice> device,
                             std::shared_ptr<TunnelStream> stream, std::shared_ptr<TunnelSession> session,
                             bool family_header) {
  std::vector<std::uint8_t> batch(kUplinkBatchLen + FRAME_OVERHEAD + kReadBufferLen);
  auto sealer = core::FrameSealer::create(key);
  if (!sealer) {
    log::warn(log::target::kTunnel, "编码帧失败: {}", sealer.error().display());
    log::info(log::target::kTunnel, "上行任务退出");
    co_return;
  }
  for (bool running = true; running;) {
    std::size_t used = 0;
    // Wait for one packet, then take every packet the device already holds.
    auto r = co_await device->read(std::span(read_target(batch.data(), family_header), kReadBufferLen));
    while (true) {
      if (r.ec || r.bytes == 0) {
        running = false;
        break;
      }
      auto sealed = seal_read_packet(batch.data() + used, r.bytes, family_header, *session, *sealer);
      if (!sealed) {
        log::warn(log::target::kTunnel, "编码帧失败: {}", sealed.error().display());
        running = false;
        break;
      }
      used += *sealed;
      if (used >= kUplinkBatchLen) break;
      r = device->try_read(std::span(read_target(batch.data() + used, family_header), kReadBufferLen));
      if (r.ec == asio::error::would_block) break;
    }
    // Frames sealed before the device failed still go out.
    if (used > 0) {
      auto w = co_await stream->write_all(std::span<const std::uint8_t>(batch.data(), used));
      if (w.ec || w.bytes != used) running = false;
    }
  }
  log::info(log::target::kTunnel, "上行任务退出");
}

asio::awaitable<void> downlink(core::SessionKey key, std::shared_ptr<TunnelStream> stream,
                               std::shared_ptr<device::TunDevice> device, bool family_header) {
  std::vector<std::uint8_t> buffer(kDownlinkBufferLen);
  std::size_t begin = 0, end = 0;
  auto opener = core::FrameOpener::create(key);
  for (bool running = static_cast<bool>(opener); running;) {
    if (buffer.size() - end < kMaxFrameLen) {  // make room for one more whole frame
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    auto r = co_await stream->read_some(std::span(buffer.data() + end, buffer.size() - end));
    if (r.ec || r.bytes == 0) break;
    end += r.bytes;

    while (running && end - begin >= HEADER_LEN) {
      std::uint8_t* frame = buffer.data() + begin;
      auto header = core::decode_header(std::span<const std::uint8_t, HEADER_LEN>(frame, HEADER_LEN));
      if (!header) {
        running = false;
        break;
      }
      std::size_t frame_len = FRAME_BODY_OFFSET + header->length;
      if (end - begin < frame_len) break;  // the rest of it is still on its way
      core::HeaderBytes header_bytes;
      core::Nonce nonce;
      std::memcpy(header_bytes.data(), frame, HEADER_LEN);
      std::memcpy(nonce.data(), frame + HEADER_LEN, core::NONCE_LEN);
      auto payload = opener->open_body(header_bytes, nonce, std::span(frame + FRAME_BODY_OFFSET, header->length));
      begin += frame_len;
      if (!payload) {
        running = false;
        break;
      }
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
          auto w = co_await device->write(packet);
          if (w.ec == std::errc::invalid_argument) {
            // No IP packet the device can take (Linux refuses it): only this
            // packet is lost, the tunnel goes on.
            log::debug(log::target::kTunnel, "丢弃设备拒收的数据包（{} 字节）: {}", payload->size(), w.ec.message());
          } else if (w.ec) {
            running = false;
          }
          break;
        }
        case core::PacketType::Close:
          running = false;
          break;
        case core::PacketType::Heartbeat:
        case core::PacketType::Control:
          break;
      }
    }
    // Packets the device held back to join go out before the next wait,
    // and before the end when a Close or a broken frame came after them.
    // While the stream already holds the next read, they may still join
    // the packets of the frames in it.
    if (!device->holds_packets()) continue;
    if (running && co_await stream->more_ready()) continue;
    auto flushed = co_await device->flush();
    if (flushed.ec) running = false;
  }
  // The stream failed or ended after frames whose packets are held back:
  // they still go out.
  if (device->holds_packets()) (void)co_await device->flush();
  log::info(log::target::kTunnel, "下行任务退出");
}

asio::awaitable<void> run_tunnel(std::shared_ptr<device::TunDevice> device, std::shared_ptr<TunnelStream> stream,
                                 std::shared_ptr<TunnelSession> session) {
  auto executor = co_await asio::this_coro::executor;
  // Room for both tasks' signals, so the one that ends second never waits.
  using Finished = asio::experimental::concurrent_channel<void(std::error_code, int)>;
  auto finished = std::make_shared<Finished>(executor, 2);
  auto signal_end = [finished](std::exception_ptr) { finished->try_send(std::error_code{}, 0); };

  // Both tasks run where the stream's work runs: a packet goes from the
  // device through sealing into the stream without changing threads.
  constexpr bool kFamilyHeader = true;
  auto relay = stream->relay_executor();
  asio::co_spawn(relay, uplink(session->key, device, stream, session, kFamilyHeader), signal_end);
  asio::co_spawn(relay, downlink(session->key, stream, device, kFamilyHeader), signal_end);

  std::error_code ec;
  (void)co_await finished->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  log::info(log::target::kTunnel, "隧道转发结束");
}

}  // namespace quillvane::engine::tunnel
