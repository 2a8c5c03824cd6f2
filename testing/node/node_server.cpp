/*
 * Turns the node's options into a listening TLS server. parse_listen checks the --listen text and
 * builds the endpoint, and make_server_tls builds a server context that allows TLS 1.2 or newer
 * and carries the certificate. run_node then binds, prints the bound address and runs a single
 * io_context, where accept_loop hands each accepted socket to serve_session. The io_context stops
 * on SIGINT or SIGTERM, or when the accept loop ends, as it does after one connection with --once.
 * The exit status is 2 for a bad --listen value, 1 when the TLS setup or listening fails, and 0
 * otherwise.
 */
#include "node_server.hpp"

#include <openssl/ssl.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/signal_set.hpp>
#include <asio/ssl/context.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>

#include "node_session.hpp"

namespace quillvane::testnode {
namespace {

using asio::ip::tcp;

Result<tcp::endpoint> parse_listen(const std::string& text) {
  // The split is at the last colon, so colons inside an IPv6 address stay with the host:
  // "[::1]:8443" gives host "::1" and port 8443.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return Error("--listen wants address:port, got " + text);
  auto host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const auto port_text = std::string_view(text).substr(colon + 1);
  // from_chars must consume the whole port text. "80x" fails because ptr stops short, and an empty
  // port fails with an error code. Port 0 passes, and run_node then prints the port that was
  // actually bound.
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || port > 65535) {
    return Error("--listen: bad port in " + text);
  }
  if (auto allowed = check_listen_address_allowed(host); !allowed) return std::move(allowed).error();
  // make_address is called without an error_code, so it throws for a host that is not an IP
  // address literal.
  return tcp::endpoint(asio::ip::make_address(host), static_cast<std::uint16_t>(port));
}

Result<std::unique_ptr<asio::ssl::context>> make_server_tls(const NodeOptions& options) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  if (auto status = install_certificate(tls->native_handle(), options.cert); !status) {
    return std::move(status).error().context("certificate");
  }
  return tls;
}

// Ids start at 1 and go up by one for each accepted connection; they label the session's log
// lines.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context& tls, const NodeOptions& options) {
  for (unsigned id = 1;; ++id) {
    // Each connection on a strand of its own, as the engine's: its relay's
    // TLS work runs there.
    auto socket = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::use_awaitable);
    // Disables Nagle's algorithm so that small frames go out at once.
    socket.set_option(tcp::no_delay(true));
    // With --once the acceptor closes before the session is served, so no second client is
    // accepted. Because the session is awaited here, the loop then returns and run_node's
    // completion handler stops io.
    if (options.once) {
      acceptor.close();
      co_await serve_session(std::move(socket), tls, options, id);
      co_return;
    }
    // Detached, so the loop goes straight back to accepting while this session runs.
    asio::co_spawn(acceptor.get_executor(), serve_session(std::move(socket), tls, options, id), asio::detached);
  }
}

}  // namespace

int run_node(const NodeOptions& options) {
  auto endpoint = parse_listen(options.listen);
  if (!endpoint) {
    std::fprintf(stderr, "quillvane-testnode: %s\n", endpoint.error().message().c_str());
    return 2;
  }
  auto tls = make_server_tls(options);
  if (!tls) {
    std::fprintf(stderr, "quillvane-testnode: %s\n", tls.error().message().c_str());
    return 1;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  std::error_code ec;
  // The steps share one error_code, so the first failure skips the rest and is reported once.
  // reuse_address allows rebinding a port that was in use recently.
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "quillvane-testnode: cannot listen on %s: %s\n", options.listen.c_str(),
                 ec.message().c_str());
    return 1;
  }
  // local_endpoint reports the real port when --listen asked for port 0. IPv6 addresses are shown
  // in brackets, the same form --listen takes.
  const auto local = acceptor.local_endpoint();
  const auto shown = local.address().is_v6() ? fmt::format("[{}]", local.address().to_string())
                                             : local.address().to_string();
  std::printf("listening on %s:%u\n", shown.c_str(), static_cast<unsigned>(local.port()));
  // The line is flushed at once so that a process reading standard output through a pipe sees it
  // without waiting for more output.
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](std::error_code, int) { io.stop(); });
  // Runs both when the loop ends normally (--once) and when it throws, for example on an accept
  // failure; either way io.run returns and run_node returns 0.
  asio::co_spawn(io, accept_loop(acceptor, **tls, options), [&io](std::exception_ptr) {
    io.stop();
  });
  io.run();
  return 0;
}

}  // namespace quillvane::testnode
