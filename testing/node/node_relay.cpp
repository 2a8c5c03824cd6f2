// Relay mode of the test node: the node's end of the tunnel is a TUN device
// of its own (in the node's network namespace), addressed as the assignment
// says from the node's side: local = the assignment's peer, peer = its local.
// The engine's relay tasks carry the traffic both ways, so the node speaks
// exactly the frames the client does.
#include "node_relay.hpp"

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include "device/tun_device.hpp"
#include "quillvane/core/packet.hpp"
#include "relay/tls_tunnel_stream.hpp"
#include "relay/tunnel.hpp"
#include "relay/tunnel_session.hpp"

namespace quillvane::testnode {
namespace {

namespace dev = engine::device;
using namespace asio::experimental::awaitable_operators;

// A device that reports its end after a number of packets, so the node's
// uplink stops in time to send its Close frame.
class CountedDevice final : public dev::TunDevice {
 public:
  CountedDevice(std::shared_ptr<dev::TunDevice> inner, std::size_t packets) : inner_(std::move(inner)), left_(packets) {}
  const std::string& name() const override { return inner_->name(); }
  dev::IoResult try_read(std::span<std::uint8_t> buffer) override {
    if (left_ == 0) return {asio::error::eof, 0};
    auto r = inner_->try_read(buffer);
    if (!r.ec) --left_;
    return r;
  }
  dev::IoResult try_write(std::span<const std::uint8_t> packet) override { return inner_->try_write(packet); }
  asio::awaitable<dev::IoResult> read(std::span<std::uint8_t> buffer) override {
    if (left_ == 0) co_return dev::IoResult{asio::error::eof, 0};
    auto r = co_await inner_->read(buffer);
    if (!r.ec) --left_;
    co_return r;
  }
  asio::awaitable<dev::IoResult> write(std::span<const std::uint8_t> packet) override {
    return inner_->write(packet);
  }
  asio::awaitable<dev::IoResult> flush() override { return inner_->flush(); }
  bool holds_packets() const override { return inner_->holds_packets(); }
  bool holds_read() const override { return inner_->holds_read(); }

 private:
  std::shared_ptr<dev::TunDevice> inner_;
  std::size_t left_;
};

// The device and the device halves of the session's relay run on a thread
// of their own, as in the engine; the thread ends with the session.
class DeviceThread {
 public:
  DeviceThread() : thread_([this] { io_.run(); }) {}
  ~DeviceThread() {
    keep_running_.reset();
    io_.stop();
    thread_.join();
  }
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
  std::thread thread_;
};

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

void add_relay_options(CLI::App& app, RelayOptions& options) {
  app.add_flag("--relay", options.enabled, "relay Data frames to and from a TUN device of the node's own");
  app.add_option("--relay-mtu", options.mtu, "MTU of the node's TUN device");
}

asio::awaitable<void> run_relay(RelayContext context, const RelayOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  std::string text(context.assignment.begin(), context.assignment.end());
  auto slash = text.find('/');
  if (slash == std::string::npos) {
    std::fprintf(stderr, "testnode: relay needs an assignment local/peer, got %s\n", text.c_str());
    co_return;
  }
  dev::TunSettings settings{text.substr(slash + 1), text.substr(0, slash), options.mtu};
  DeviceThread device_thread;
  const auto device_io = device_thread.executor();
  auto created = dev::create_platform_tun(device_io, settings);
  if (!created) {
    std::fprintf(stderr, "testnode: relay device: %s\n", created.error().message().c_str());
    co_return;
  }
  std::shared_ptr<dev::TunDevice> device = std::move(*created);
  std::fprintf(stderr, "testnode: relaying through %s (%s -> %s)\n", device->name().c_str(), settings.local.c_str(),
               settings.peer.c_str());

  auto session = std::make_shared<engine::TunnelSession>(context.key);
  session->tx_seq = context.next_seq - 1;
  // The node awaits both directions before the session closes the
  // connection, so borrowing the stream is safe.
  std::error_code nodelay_ec;
  context.stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), nodelay_ec);
  auto stream = engine::tunnel::make_tls_tunnel_stream(
      std::shared_ptr<engine::tunnel::TlsStream>(&context.stream, [](engine::tunnel::TlsStream*) {}));

  std::shared_ptr<dev::TunDevice> uplink_device = device;
  const bool closes = context.close_after_frames && *context.close_after_frames + 1 >= context.next_seq;
  if (closes) {
    std::size_t sent = context.next_seq - 1;
    uplink_device = std::make_shared<CountedDevice>(device, *context.close_after_frames - sent);
  }
  // The session ends with the downlink: the client left, or the stream
  // failed. The uplink then waits on the device, so it is cancelled. Only a
  // node that sends Close keeps the session after its uplink has ended, until
  // the client, told to go, goes.
  bool client_left = false;
  auto down = [&]() -> asio::awaitable<void> {
    co_await engine::tunnel::downlink(session->key, stream, device, true, device_io);
    client_left = true;
  };
  auto up = [&]() -> asio::awaitable<void> {
    co_await engine::tunnel::uplink(session->key, uplink_device, stream, session, true, device_io);
    if (!closes || client_left) co_return;
    auto close = core::encode_frame(core::PacketType::Close, session->next_seq(), {}, session->key);
    if (close) (void)co_await stream->write_all(*close);
    std::fprintf(stderr, "testnode: Close frame sent after %u frames\n", *context.close_after_frames);
    if (!client_left) co_await wait_forever();  // until the downlink's end cancels it
  };
  auto both = [&]() -> asio::awaitable<void> { co_await (up() || down()); };
  // Where the stream's TLS work runs, as in the engine; both directions run
  // on that strand, so `client_left` needs no lock.
  co_await asio::co_spawn(stream->relay_executor(), both(), asio::use_awaitable);
  // The directions hold the device no more: closing it here frees the
  // tunnel addresses for the node's next session.
  const std::string name = device->name();
  uplink_device.reset();
  device.reset();
  std::fprintf(stderr, "testnode: relay ended, %s closed\n", name.c_str());
}

}  // namespace quillvane::testnode
