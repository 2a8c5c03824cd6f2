// GCC 12 at -O2 reports two things that cannot happen in this file: a null
// dereference inside std::vector's insertion (Error::context), and a
// "mismatched" delete of a coroutine frame that Asio allocates and frees
// through its own pair of operators. Silenced for this file only, before
// any header is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "startup/engine.hpp"

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <optional>

#include "startup/abort.hpp"
#include "runtime/blocking.hpp"
#include "device/tun_device.hpp"
#include "startup/end_watch.hpp"
#include "host/host_changes.hpp"
#include "host/host_lock.hpp"
#include "log/logging.hpp"
#include "tls/node_connection.hpp"
#include "host/routes.hpp"
#include "relay/tls_tunnel_stream.hpp"
#include "relay/tunnel.hpp"

namespace quillvane::engine {
namespace {

// The tunnel as the start-up has it before any host change.
struct OpenTunnel {
  NodeConnection connection;
  std::shared_ptr<device::TunDevice> device;
  std::string server_ip;
};

// Node, TLS, handshake, IP assignment, tunnel session, the tunnel
// interface, and the server's address (in every mode, before any host change).
asio::awaitable<Result<OpenTunnel>> open_tunnel(const Config& config, asio::any_io_executor io,
                                                asio::any_io_executor device_io, asio::any_io_executor blocking) {
  auto connection = co_await connect_node(config, io, blocking);
  if (!connection) co_return std::move(connection).error();

  const auto& addresses = connection->addresses;
  auto device = device::open_tunnel_device(device_io, {addresses.local, addresses.peer, config.mtu});
  if (!device) co_return std::move(device).error();

  auto resolve = [server_addr = config.server_addr] { return routes::resolve_server_ip(server_addr); };
  auto server_ip = co_await run_blocking(std::move(blocking), std::move(resolve));
  if (!server_ip) co_return std::move(server_ip).error().context("解析服务端地址失败");

  co_return OpenTunnel{std::move(*connection), std::move(*device), std::move(*server_ip)};
}

// The relay holds the whole connection, TLS configuration included, for as
// long as it runs.
asio::awaitable<void> relay(std::shared_ptr<device::TunDevice> device, NodeConnection connection,
                            asio::any_io_executor device_lane) {
  auto stream = tunnel::make_tls_tunnel_stream(connection.stream);
  auto session = connection.session;
  co_await tunnel::run_tunnel(std::move(device), std::move(stream), std::move(session), std::move(device_lane));
}

// Catches SIGTERM, SIGHUP (a closed terminal ends the run as SIGTERM does)
// and Ctrl+C for the rest of the process: until then each of them ends it at
// once, with nothing undone. The watch belongs to the caller, so that
// signals stay caught through the teardown.
void catch_end_signals(EndWatch& end) {
  if (!end.watch_sigterm()) abort_engine("注册 SIGTERM 处理器失败");
  if (!end.watch_sighup()) abort_engine("注册 SIGHUP 处理器失败");
  end.watch_sigint();
}

}  // namespace

asio::awaitable<Status> run_engine(const Config& config, Runtime& runtime) {
  const auto io = runtime.io().get_executor();
  const auto blocking = runtime.blocking_pool().get_executor();

  // The connection and the relay live on the relay's own thread, the
  // device on the device's.
  const auto relay_io = runtime.relay_io().get_executor();
  auto tunnel = co_await open_tunnel(config, relay_io, runtime.device_io().get_executor(), blocking);
  if (!tunnel) co_return std::move(tunnel).error();

  // The host changes of the mode.
  auto tools = make_system_host_tools(runtime.io());
  HostSeams seams = system_host_seams(*tools, io, blocking);
  const Mode mode = choose_mode(config);
  // Held until the process exits: no second engine changes the host meanwhile.
  // Taken before the signals are caught: nothing has changed yet.
  std::optional<HostLock> host_lock;
  if (mode != Mode::TunnelOnly) {
    auto taken = take_host_lock(seams.recovery_files.dir);
    if (!taken) co_return std::move(taken).error();
    host_lock.emplace(std::move(*taken));
  }
  // From the first host change on, a signal lets the step under way finish,
  // skips the rest of the start-up and goes to the teardown; so does the
  // relay's end.
  EndWatch end(io);
  catch_end_signals(end);
  // The relay takes the connection; the device stays open here as well, so
  // that however the relay ends, the routes through it are still there for
  // the teardown to delete.
  const std::shared_ptr<device::TunDevice> device = tunnel->device;
  bool relay_started = false;
  auto start_relay = [&] {
    relay_started = true;
    end.spawn_relay(relay_io, relay(device, std::move(tunnel->connection), runtime.device_io().get_executor()));
  };
  // A named object: GCC 12 destroys some temporaries of a co_await
  // expression twice.
  const StartUpHooks hooks{[&end] { return end.ended(); }, start_relay};
  auto changes = co_await set_up_host(mode, tunnel->server_ip, device->name(), seams, hooks);
  if (!changes) co_return std::move(changes).error();

  // The app's sign that the tunnel is up, so only after all of the above.
  const bool up = !end.ended();
  if (up) {
    log::info(log::target::kMain, "VPN 隧道已启动，按 Ctrl+C 断开");
    // Tunnel-only mode changes nothing before it: its relay starts here.
    if (!relay_started) start_relay();
  }
  const EndCause cause = co_await end.wait();

  // The run is over: the teardown.
  log::info(log::target::kMain, "隧道已断开");
  co_await tear_down_host(std::move(*changes), seams);
  // The node closed the tunnel before the start-up was done: a failed start.
  if (!up && cause == EndCause::RelayEnded) co_return Error("隧道在启动完成前已断开");
  co_return Status{};
}

}  // namespace quillvane::engine
