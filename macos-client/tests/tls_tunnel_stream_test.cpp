// The relay's stream over a real TLS connection on loopback: when it says
// that the next read needs no wait.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>
#include <typeinfo>
#include <vector>

#include "node_cert.hpp"
#include "tls/tls_client.hpp"
#include "relay/tls_tunnel_stream.hpp"

namespace tunnel = quillvane::engine::tunnel;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kRecord = 16384;  // the most plaintext one TLS record carries

// The engine's connection sits on a strand of a type-erased executor; a
// plain socket (as the test node's) gets a strand from the stream.
enum class SocketOn { AnyExecutorStrand, IoContextStrand, PlainExecutor };

class TlsTunnelStreamTest : public ::testing::TestWithParam<SocketOn> {
 protected:
  void SetUp() override {
    auto client_config = quillvane::engine::make_tls_client_config();
    ASSERT_TRUE(client_config);
    client_ctx = *client_config;
    auto installed = quillvane::testnode::install_certificate(server_ctx.native_handle(), {});
    ASSERT_TRUE(installed) << installed.error().message();
    auto connected = asio::co_spawn(io, connect(), asio::use_future);
    io.run();
    connected.get();
    io.restart();
    stream = tunnel::make_tls_tunnel_stream(client);
  }

  asio::awaitable<void> connect() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket socket = GetParam() == SocketOn::AnyExecutorStrand
                             ? tcp::socket(asio::make_strand(asio::any_io_executor(io.get_executor())))
                         : GetParam() == SocketOn::IoContextStrand ? tcp::socket(asio::make_strand(io))
                                                                   : tcp::socket(io);
    client = std::make_shared<tunnel::TlsStream>(std::move(socket), *client_ctx);
    server = std::make_shared<tunnel::TlsStream>(tcp::socket(io), server_ctx);
    co_await (client->lowest_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable) &&
              acceptor.async_accept(server->lowest_layer(), asio::use_awaitable));
    co_await (client->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable) &&
              server->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable));
  }

  // Runs `body` on the relay's executor, as the relay tasks run.
  template <typename Body>
  void on_relay(Body body) {
    auto done = asio::co_spawn(stream->relay_executor(), body(), asio::use_future);
    io.run();
    done.get();
    io.restart();
  }

  asio::io_context io;
  std::shared_ptr<asio::ssl::context> client_ctx;
  asio::ssl::context server_ctx{asio::ssl::context::tls_server};
  std::shared_ptr<tunnel::TlsStream> client, server;
  std::shared_ptr<tunnel::TunnelStream> stream;
};

// The stream's TLS work always runs on a strand: the socket's own when it
// has one, else one of the stream's.
TEST_P(TlsTunnelStreamTest, RunsItsWorkOnAStrand) {
  const std::type_info& type = stream->relay_executor().target_type();
  EXPECT_TRUE(type == typeid(asio::strand<asio::io_context::executor_type>) ||
              type == typeid(asio::strand<asio::any_io_executor>))
      << type.name();
  EXPECT_EQ(stream->relay_executor() == client->get_executor(), GetParam() != SocketOn::PlainExecutor);
}

// Waits up to 5 s for more_ready(), or bytes_ready(*count) when a count is
// given, to say `want`.
asio::awaitable<bool> becomes(tunnel::TunnelStream& stream, bool want, std::optional<std::size_t> count = {}) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    bool ready = false;
    if (count) {
      ready = co_await stream.bytes_ready(*count);
    } else {
      ready = co_await stream.more_ready();
    }
    if (ready == want) co_return true;
    timer.expires_after(1ms);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return false;
}

TEST_P(TlsTunnelStreamTest, MoreIsReadyOnlyWhileWholeRecordsWait) {
  on_relay([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await stream->more_ready());  // nothing sent

    const std::vector<std::uint8_t> sent(4 * kRecord, 0x5A);
    co_await asio::async_write(*server, asio::buffer(sent), asio::use_awaitable);
    std::vector<std::uint8_t> into(256 * 1024);
    auto first = co_await stream->read_some(into);
    EXPECT_FALSE(first.ec);
    EXPECT_LE(first.bytes, kRecord);
    // Three records still to come: a read takes the next at once.
    EXPECT_TRUE(co_await becomes(*stream, true));

    std::size_t got = first.bytes;
    while (got < sent.size()) {
      auto r = co_await stream->read_some(into);
      if (r.ec) break;
      got += r.bytes;
    }
    EXPECT_EQ(got, sent.size());
    EXPECT_FALSE(co_await stream->more_ready());  // everything taken: the next read would wait
  });
}

TEST_P(TlsTunnelStreamTest, BytesAreReadyOnlyOnceTheyHaveArrived) {
  on_relay([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await stream->bytes_ready(1));  // nothing sent

    // Four records: with one read, three are still to come.
    const std::vector<std::uint8_t> sent(4 * kRecord, 0x5A);
    co_await asio::async_write(*server, asio::buffer(sent), asio::use_awaitable);
    std::vector<std::uint8_t> into(256 * 1024);
    auto first = co_await stream->read_some(into);
    EXPECT_FALSE(first.ec);
    EXPECT_TRUE(co_await becomes(*stream, true, 1500));
    EXPECT_FALSE(co_await stream->bytes_ready(sent.size()));  // more than was sent
    std::size_t got = first.bytes;
    while (got < sent.size()) {
      auto r = co_await stream->read_some(into);
      if (r.ec) break;
      got += r.bytes;
    }
    EXPECT_FALSE(co_await stream->bytes_ready(1));  // everything taken

    // Part of an opened record is taken: the rest of it is here, no more.
    co_await asio::async_write(*server, asio::buffer(sent.data(), kRecord), asio::use_awaitable);
    auto part = co_await stream->read_some(std::span(into).first(100));
    EXPECT_EQ(part.bytes, 100u);
    EXPECT_TRUE(co_await stream->bytes_ready(kRecord - 100));
    EXPECT_FALSE(co_await stream->bytes_ready(kRecord - 99));
  });
}

TEST_P(TlsTunnelStreamTest, OffTheRelayExecutorItNeverPromises) {
  on_relay([&]() -> asio::awaitable<void> {
    const std::vector<std::uint8_t> sent(4 * kRecord, 0x5A);
    co_await asio::async_write(*server, asio::buffer(sent), asio::use_awaitable);
    std::vector<std::uint8_t> into(256 * 1024);
    (void)co_await stream->read_some(into);
    EXPECT_TRUE(co_await becomes(*stream, true));
  });
  // The TLS state belongs to the relay's executor: elsewhere it is not read.
  auto elsewhere = asio::co_spawn(
      io, [&]() -> asio::awaitable<bool> { co_return co_await stream->more_ready(); }, asio::use_future);
  io.run();
  EXPECT_FALSE(elsewhere.get());
}

INSTANTIATE_TEST_SUITE_P(Executors, TlsTunnelStreamTest,
                         ::testing::Values(SocketOn::AnyExecutorStrand, SocketOn::IoContextStrand,
                                           SocketOn::PlainExecutor));

}  // namespace
