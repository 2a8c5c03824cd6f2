/*
 * Runs the relay end to end inside a network namespace. create makes the namespace, a throwaway
 * certificate and one io thread. start connects a fake TLS node to the engine side over loopback,
 * runs both handshakes and the assignment, then launches run_tunnel. Each node_ method runs its
 * work as a coroutine on the io thread and blocks the test thread on that future with a timeout.
 * The node_ methods need start first, because they use the node stream and session key it sets.
 */
#include "tunnel_harness.hpp"

#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <filesystem>

#include "quillvane/core/handshake.hpp"
#include "quillvane/core/packet_io.hpp"
#include "server_handshake.hpp"
#include "relay/tunnel.hpp"
#include "relay/tunnel_session.hpp"

namespace quillvane::engine::testing {
namespace {

namespace qt = quillvane::testing;
using asio::ip::tcp;

// The pre-shared key given to both handshakes; the node side and the engine side must hold the
// same bytes.
const core::Bytes kPsk{0x51, 0x56, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// Payload of the first Control frame the node sends; the engine side only checks that a frame of
// that type arrives.
constexpr std::string_view kAssignment = "10.8.0.2/10.8.0.1";

template <typename T>
Result<T> wait_for(std::future<T>& fut, std::chrono::milliseconds timeout, const char* what) {
  if (fut.wait_for(timeout) != std::future_status::ready) return Error(std::string(what) + ": timed out");
  try {
    return fut.get();
  } catch (const std::exception& e) {
    return Error(std::string(what) + ": " + e.what());
  }
}

// What the engine coroutine hands back to the test thread: the client TLS stream, a session built
// from the client's key, and the opened device.
struct EngineSide {
  std::shared_ptr<tunnel::TlsStream> stream;
  std::shared_ptr<TunnelSession> session;
  std::shared_ptr<device::TunDevice> device;
};

}  // namespace

Result<std::unique_ptr<TunnelHarness>> TunnelHarness::create(bool ipv6) {
  std::unique_ptr<TunnelHarness> h(new TunnelHarness());
  auto ns = qt::NetNamespace::create("re");
  if (!ns) return std::move(ns).error();
  h->ns_.emplace(std::move(*ns));
  if (!ipv6) {
    for (const char* key : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
      if (auto st = h->ns_->must({"sysctl", "-q", "-w", key}); !st) return std::move(st).error();
  }
  // mkdtemp replaces the trailing Xs in place, so afterwards dir holds the path it created.
  char dir[] = "/tmp/qvcertXXXXXX";
  if (!::mkdtemp(dir)) return Error("mkdtemp failed");
  h->cert_dir_ = dir;
  auto cert = qt::run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-days", "1", "-subj", "/CN=node.quillvane.test", "-keyout",
                               h->cert_dir_ + "/key.pem", "-out", h->cert_dir_ + "/cert.pem"});
  if (!cert.ok()) return Error(cert.output).context("openssl req");
  // Entering happens on the test thread before the io thread is made, and entry_ keeps the test
  // thread in the namespace for the harness's lifetime.
  auto entry = qt::ScopedNetnsEntry::enter(*h->ns_);
  if (!entry) return std::move(entry).error();
  h->entry_.emplace(std::move(*entry));
  // The thread starts inside the namespace and stays there. One thread, as
  // the engine runs its connection, device and relay on one thread of their
  // own; with several, this harness's relay lost its TLS stream now and then.
  h->work_.emplace(asio::make_work_guard(h->io_));
  h->threads_.emplace_back([io = &h->io_] { io->run(); });
  return h;
}

TunnelHarness::~TunnelHarness() {
  // Dropping the guard and stopping io_ lets run() return so the join cannot hang. The certificate
  // directory is removed once the thread has ended. The entry and the namespace are released
  // afterwards as members, entry first.
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  if (!cert_dir_.empty()) std::filesystem::remove_all(cert_dir_);
}

Status TunnelHarness::start() {
  auto server_ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  server_ctx->use_certificate_chain_file(cert_dir_ + "/cert.pem");
  server_ctx->use_private_key_file(cert_dir_ + "/key.pem", asio::ssl::context::pem);
  auto client_ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  client_ctx->set_verify_mode(asio::ssl::verify_none);

  // Port 0 lets the system choose a free port, and local_endpoint reports that port for the engine
  // to connect to.
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint = acceptor.local_endpoint();

  auto node = [&, server_ctx]() -> asio::awaitable<std::optional<core::SessionKey>> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto stream = std::make_shared<tunnel::TlsStream>(std::move(socket), *server_ctx);
    co_await stream->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    auto key = co_await node::perform_server_handshake(*stream, kPsk);
    if (!key) throw std::runtime_error("node handshake: " + key.error().display());
    // The assignment uses the node's first sequence number, 1, so the first node_frame call gets
    // 2.
    auto frame = core::encode_frame(core::PacketType::Control, node_seq_++, core::as_bytes(kAssignment), *key);
    co_await asio::async_write(*stream, asio::buffer(*frame), asio::use_awaitable);
    // Set only after the handshake and the assignment, so the node_ methods find a stream that is
    // ready.
    node_stream_ = stream;
    co_return std::move(*key);
  };
  auto engine = [&, client_ctx]() -> asio::awaitable<EngineSide> {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    co_await socket.async_connect(endpoint, asio::use_awaitable);
    auto stream = std::make_shared<tunnel::TlsStream>(std::move(socket), *client_ctx);
    co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    auto key = co_await core::perform_client_handshake(*stream, kPsk);
    if (!key) throw std::runtime_error("client handshake: " + key.error().display());
    auto assignment = co_await core::read_frame(*stream, *key);
    if (!assignment || assignment->packet_type != core::PacketType::Control)
      throw std::runtime_error("no assignment");
    auto device = device::open_tunnel_device(executor, {"10.8.0.2", "10.8.0.1", 1300});
    if (!device) throw std::runtime_error("device: " + device.error().chain().back());
    co_return EngineSide{stream, std::make_shared<TunnelSession>(std::move(*key)), std::move(*device)};
  };
  auto node_done = asio::co_spawn(io_, node(), asio::use_future);
  auto engine_done = asio::co_spawn(io_, engine(), asio::use_future);
  // Both futures are awaited before either result is checked, so a failing node still leaves the
  // engine side its own ten seconds.
  auto key = wait_for(node_done, std::chrono::seconds(10), "node");
  auto side = wait_for(engine_done, std::chrono::seconds(10), "engine");
  if (!key) return std::move(key).error();
  if (!side) return std::move(side).error();
  key_.emplace(std::move(**key));
  device_ = side->device;
  asio::co_spawn(io_, tunnel::run_tunnel(side->device, tunnel::make_tls_tunnel_stream(side->stream), side->session),
                 [this](std::exception_ptr) { tunnel_ended_ = true; });
  return {};
}

core::Bytes TunnelHarness::node_frame(core::PacketType type, const core::Bytes& payload) {
  return *core::encode_frame(type, node_seq_++, payload, *key_);
}

Status TunnelHarness::node_send(const core::Bytes& bytes) {
  auto send = [this, &bytes]() -> asio::awaitable<bool> {
    co_await asio::async_write(*node_stream_, asio::buffer(bytes), asio::use_awaitable);
    co_return true;
  };
  auto done = asio::co_spawn(io_, send(), asio::use_future);
  // The write runs on the io thread, like every other use of the node stream, while the caller
  // waits up to five seconds.
  auto r = wait_for(done, std::chrono::seconds(5), "node send");
  if (!r) return std::move(r).error();
  return {};
}

Result<RawFrame> TunnelHarness::node_read_frame(std::chrono::milliseconds timeout) {
  auto read = [this]() -> asio::awaitable<RawFrame> {
    RawFrame f{};
    // A frame arrives in three exact reads: the fixed header, the nonce, then a body whose length
    // the header gives.
    co_await asio::async_read(*node_stream_, asio::buffer(f.header), asio::use_awaitable);
    auto h = core::decode_header(f.header);
    if (!h) throw std::runtime_error(h.error().display());
    core::Nonce nonce;
    co_await asio::async_read(*node_stream_, asio::buffer(nonce), asio::use_awaitable);
    core::Bytes body(h->length);
    co_await asio::async_read(*node_stream_, asio::buffer(body), asio::use_awaitable);
    auto payload = core::open_frame_body(f.header, nonce, body, *key_);
    // A body that does not open under the session key surfaces to the caller as an error through
    // wait_for.
    if (!payload) throw std::runtime_error(payload.error().display());
    f.type = h->packet_type;
    f.seq = h->seq;
    f.payload.assign(payload->begin(), payload->end());
    co_return f;
  };
  auto done = asio::co_spawn(io_, read(), asio::use_future);
  return wait_for(done, timeout, "node read");
}

void TunnelHarness::node_close() {
  auto close = [this]() -> asio::awaitable<bool> {
    std::error_code ec;
    node_stream_->lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    node_stream_->lowest_layer().close(ec);
    co_return true;
  };
  auto done = asio::co_spawn(io_, close(), asio::use_future);
  (void)wait_for(done, std::chrono::seconds(5), "node close");
}

void TunnelHarness::node_reset() {
  auto reset = [this]() -> asio::awaitable<bool> {
    std::error_code ec;
    // A zero linger time makes close() send a reset and drop unsent data.
    node_stream_->lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
    node_stream_->lowest_layer().close(ec);
    co_return true;
  };
  auto done = asio::co_spawn(io_, reset(), asio::use_future);
  (void)wait_for(done, std::chrono::seconds(5), "node reset");
}

}  // namespace quillvane::engine::testing
