/*
 * Takes the engine from a node address to an authenticated tunnel. It resolves the address and
 * connects over TCP, runs TLS with the configured server name, performs the client handshake over
 * that TLS stream, and reads the node's first frame as the IP assignment. A failure at any step
 * ends connect_node with that error, and the later steps never run. Name lookups run on the
 * blocking executor. Each socket gets its own strand of the io executor, and the TLS stream built
 * on the socket uses that strand.
 */
#include "tls/node_connection.hpp"

#include <openssl/ssl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runtime/blocking.hpp"
#include "log/escaped_text.hpp"
#include "log/logging.hpp"
#include "quillvane/core/handshake.hpp"
#include "quillvane/core/packet.hpp"
#include "quillvane/core/packet_io.hpp"
#include "tls/server_address.hpp"
#include "tls/tls_client.hpp"
#include "tls/tls_truncation.hpp"

namespace quillvane::engine {
namespace {

using asio::ip::tcp;
// as_tuple makes awaited operations hand back their error code instead of throwing, so each
// failure becomes an Error value.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve(std::string_view server_addr,
                                                            asio::any_io_executor blocking) {
  // An IP literal never goes to the blocking executor.
  if (auto literal = parse_socket_address(server_addr)) co_return std::vector{*literal};
  auto lookup = [text = std::string(server_addr)] { return resolve_node_address(text); };
  // The lookup blocks in the system resolver, so it runs on the blocking executor. The text is
  // copied into the lambda so that the lambda owns it while it runs there.
  auto endpoints = co_await run_blocking(std::move(blocking), std::move(lookup));
  co_return endpoints;
}

// Step 6 and 7: the server name, then the TLS handshake.
asio::awaitable<Status> tls_handshake(TlsStream& stream, std::string_view sni) {
  auto server_name = server_name_indication(sni);
  if (!server_name) co_return std::move(server_name).error();
  // An address literal yields no name, and then no SNI extension is set on the connection.
  if (*server_name) {
    SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>((*server_name)->c_str()));
  }
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (ec) co_return Error(ec).context("TLS 握手失败");
  log::info(log::target::kMain, "TLS 握手完成（SNI: {}）", sni);
  co_return Status{};
}

// Step 10: the node's first frame must be the IP assignment.
asio::awaitable<Result<TunnelAddresses>> read_ip_assignment(TlsStream& stream, const core::SessionKey& key) {
  TruncationAsEof reader(stream);
  auto frame = co_await core::read_frame(reader, key);
  if (!frame) co_return frame.error().context("读取 IP 分配包失败");
  // A frame that decodes but has any other packet type still fails the start-up.
  if (frame->packet_type != core::PacketType::Control) {
    co_return Error(fmt::format("期望 Control 包，收到 {}", core::to_string(frame->packet_type)));
  }
  auto addresses = parse_ip_assignment(frame->payload);
  if (!addresses) co_return std::move(addresses).error();
  log::info(log::target::kMain, "服务端分配 TUN 地址: 本端={}  对端={}", escaped_text::from_node(addresses->local),
            escaped_text::from_node(addresses->peer));
  co_return addresses;
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_tcp(std::string_view server_addr, asio::any_io_executor io,
                                                 asio::any_io_executor blocking) {
  auto endpoints = co_await resolve(server_addr, blocking);
  if (!endpoints) co_return std::move(endpoints).error();
  // This error is returned as it is when the lookup yields an empty list. Otherwise each failed
  // connect replaces it, so the error of the last address tried is the one returned.
  Error last("could not resolve to any address");
  for (const auto& endpoint : *endpoints) {
    // Each attempt uses a fresh socket on a new strand of io, and the socket that connects keeps
    // its strand.
    tcp::socket socket(asio::make_strand(io));
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    if (!ec) co_return socket;
    last = Error(ec);
  }
  co_return last;
}

asio::awaitable<Result<NodeConnection>> connect_node(const Config& config, asio::any_io_executor io,
                                                     asio::any_io_executor blocking) {
  // Step 4. The node's certificate is deliberately not judged (NoVerifier):
  // the node proves itself by the pre-shared-key handshake below.
  auto tls_config = make_tls_client_config();
  if (!tls_config) co_return std::move(tls_config).error();

  // Step 5.
  auto socket = co_await connect_tcp(config.server_addr, io, blocking);
  if (!socket) co_return std::move(socket).error().context(fmt::format("TCP 连接失败: {}", config.server_addr));
  std::error_code no_delay_error;  // a tuning only: its failure changes nothing
  socket->set_option(tcp::no_delay(true), no_delay_error);
  log::info(log::target::kMain, "TCP 连接到 {}", config.server_addr);

  // Steps 6 and 7.
  auto stream = std::make_shared<TlsStream>(std::move(*socket), **tls_config);
  // The TLS stream takes over the connected socket, and with it the socket's strand.
  if (auto status = co_await tls_handshake(*stream, config.sni); !status) co_return std::move(status).error();

  // Step 8: a malformed key is only reported once the node has been reached.
  auto psk = config.psk_bytes();
  if (!psk) co_return std::move(psk).error();

  // Step 9.
  TruncationAsEof handshake_stream(*stream);
  // The handshake reads and writes through the TLS stream and yields the session key used for
  // every later frame.
  auto key = co_await core::perform_client_handshake(handshake_stream, *psk);
  if (!key) co_return key.error().context("Quillvane 握手失败");
  log::info(log::target::kMain, "Quillvane 握手完成，会话密钥已建立");

  // Step 10. That the assignment opens under the new key is the proof that
  // the node holds the pre-shared key.
  auto addresses = co_await read_ip_assignment(*stream, *key);
  if (!addresses) co_return std::move(addresses).error();
  // The node's addresses must pass the IPv4 check before any session is built.
  if (auto status = check_ipv4_addresses(*addresses); !status) co_return std::move(status).error();

  // Step 11.
  auto session = std::make_shared<TunnelSession>(std::move(*key));
  co_return NodeConnection{std::move(*tls_config), std::move(stream), std::move(session), std::move(*addresses)};
}

}  // namespace quillvane::engine
