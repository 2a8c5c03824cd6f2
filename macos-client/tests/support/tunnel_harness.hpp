// The relay end to end inside one private network namespace: a fake node
// (TLS server, the node's side of the handshake, the IP assignment) that the
// test drives frame by frame, and the engine's side (TLS client, handshake,
// assignment, the real TUN device, run_tunnel) on an io_context run by one
// thread, as in the engine. The test thread and the io thread live in the
// namespace.
#pragma once

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "device/tun_device.hpp"
#include "quillvane/core/packet.hpp"
#include "quillvane/testing/netns.hpp"
#include "relay/tls_tunnel_stream.hpp"

namespace quillvane::engine::testing {

struct RawFrame {
  core::HeaderBytes header;
  core::PacketType type;
  std::uint32_t seq;
  core::Bytes payload;
};

class TunnelHarness {
 public:
  // Makes the namespace (IPv6 off unless asked for, so the kernel's own
  // IPv6 chatter stays out of the tunnel), enters it and starts the threads.
  static Result<std::unique_ptr<TunnelHarness>> create(bool ipv6);
  ~TunnelHarness();
  TunnelHarness(const TunnelHarness&) = delete;
  TunnelHarness& operator=(const TunnelHarness&) = delete;

  // Connects, runs both handshakes and the assignment "10.8.0.2/10.8.0.1",
  // creates the device and starts run_tunnel.
  Status start();

  // The fake node, driven from the test thread.
  Status node_send(const core::Bytes& bytes);
  core::Bytes node_frame(core::PacketType type, const core::Bytes& payload);  // with the node's next seq
  Result<RawFrame> node_read_frame(std::chrono::milliseconds timeout);
  void node_close();
  // Ends the connection with a TCP reset (no TLS close, no FIN).
  void node_reset();

  const core::SessionKey& key() const { return *key_; }
  bool tunnel_ended() const { return tunnel_ended_; }
  // run_tunnel logs its last line just before it returns, on another thread.
  bool wait_tunnel_ended(std::chrono::milliseconds timeout) const {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; !tunnel_ended_;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  const std::string& device_name() const { return device_->name(); }
  const quillvane::testing::NetNamespace& netns() const { return *ns_; }

 private:
  TunnelHarness() = default;

  std::optional<quillvane::testing::NetNamespace> ns_;
  std::optional<quillvane::testing::ScopedNetnsEntry> entry_;
  std::string cert_dir_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<tunnel::TlsStream> node_stream_;
  std::optional<core::SessionKey> key_;
  std::uint32_t node_seq_ = 1;
  std::shared_ptr<device::TunDevice> device_;
  std::atomic<bool> tunnel_ended_{false};
};

}  // namespace quillvane::engine::testing
