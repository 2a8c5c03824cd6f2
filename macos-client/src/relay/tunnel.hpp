// The packet relay between the tunnel device and the node: an uplink task
// (device to frames to the stream) and a downlink task (stream to frames to
// the device). Every packet travels in one Data frame sealed under the
// session key; the client sends nothing else.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>

#include "device/tun_device.hpp"
#include "quillvane/core/crypto.hpp"
#include "relay/tunnel_session.hpp"
#include "relay/tunnel_stream.hpp"

namespace quillvane::engine::tunnel {

// Each direction runs as two halves: one where the stream's work runs, one
// on `device_lane`, which does the device reads and the sealing (uplink) or
// the opening and the device writes (downlink). The lane must run one
// handler at a time (one thread, or a strand); left empty, the device
// halves run where the stream's work runs.

// Spawns the uplink and the downlink and returns when the first of them
// ends; the other keeps running on its own until it ends or the process
// exits. Logs "隧道转发结束" and never fails.
asio::awaitable<void> run_tunnel(std::shared_ptr<device::TunDevice> device, std::shared_ptr<TunnelStream> stream,
                                 std::shared_ptr<TunnelSession> session, asio::any_io_executor device_lane = {});

// Device to node. Ends quietly on a device read error, a stream write error
// or a refused frame (the last with a warning); logs "上行任务退出".
// `family_header`: the device's packets start with the 4-byte family header.
asio::awaitable<void> uplink(core::SessionKey key, std::shared_ptr<device::TunDevice> device,
                             std::shared_ptr<TunnelStream> stream, std::shared_ptr<TunnelSession> session,
                             bool family_header, asio::any_io_executor device_lane = {});

// Node to device. Ends quietly on any stream or frame error, a Close frame or
// a device write error; logs "下行任务退出".
asio::awaitable<void> downlink(core::SessionKey key, std::shared_ptr<TunnelStream> stream,
                               std::shared_ptr<device::TunDevice> device, bool family_header,
                               asio::any_io_executor device_lane = {});

}  // namespace quillvane::engine::tunnel
