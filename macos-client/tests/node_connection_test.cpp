// connect_node in process against the test node, inside a namespace of the
// test's own: the INFO lines in order, the assigned addresses, and a tunnel
// session whose key the node shares (it opens a frame sealed under it).
#include "tls/node_connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>

#include "log/logging.hpp"
#include "quillvane/core/packet.hpp"
#include "quillvane/testing/netns.hpp"

namespace quillvane::engine {
namespace {

using quillvane::testing::BackgroundProcess;
using quillvane::testing::NetNamespace;
using quillvane::testing::ScopedNetnsEntry;

// The same key goes to the test node through --psk and to the client through config.psk, so both
// ends of the handshake start from one secret.
constexpr const char* kPsk = "5eed5eed5eed5eed";

TEST(NodeConnection, BuildsATunnelSessionWhoseKeyTheNodeShares) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = NetNamespace::create("ncu");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  auto node = BackgroundProcess::start({QV_TESTNODE_BIN, "--psk", kPsk, "--assign", "10.9.0.6/10.9.0.5"}, &*ns);
  ASSERT_TRUE(node.ok());
  ASSERT_TRUE(node->wait_for_output("listening on ", std::chrono::seconds(10))) << node->output();
  const auto output = node->output();
  const auto begin = output.find("listening on ") + std::string("listening on ").size();
  const std::string addr = output.substr(begin, output.find('\n', begin) - begin);

  // Entered before the io_context and the connection exist, so the TCP connect is made inside the
  // namespace where the node listens; the entry holds until the test returns.
  auto entered = ScopedNetnsEntry::enter(*ns);
  ASSERT_TRUE(entered.ok()) << entered.error().message();
  // Started before the connection so every log line of connect_node is recorded, and only those of
  // this test.
  log::ScopedCapture capture;
  asio::io_context io;
  asio::thread_pool pool(1);
  Config config;
  config.server_addr = addr;
  config.sni = "node.quillvane.test";
  config.psk = kPsk;

  // Left empty if the coroutine never reaches the emplace, which the assertion below reports as
  // "not run".
  std::optional<Result<NodeConnection>> result;
  std::uint32_t sent_seq = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result.emplace(co_await connect_node(config, io.get_executor(), pool.get_executor()));
        if (!result->ok()) co_return;
        auto& connection = result->value();
        // The first sequence number the session gives out, expected to be 1.
        sent_seq = connection.session->next_seq();
        const std::uint8_t packet[] = {0x45, 0, 0, 20};
        auto frame = core::encode_frame(core::PacketType::Data, sent_seq, packet, connection.session->key);
        co_await asio::async_write(*connection.stream, asio::buffer(*frame), asio::use_awaitable);
        // Shut down only after the write completes, so the frame goes out ahead of the close.
        co_await connection.stream->async_shutdown(asio::use_awaitable);
      },
      asio::detached);
  // Blocks this thread until the coroutine and the work it started are done; only then are result
  // and sent_seq read.
  io.run();

  ASSERT_TRUE(result && result->ok()) << (result ? result->error().message() : "not run");
  EXPECT_EQ(result->value().addresses.local, "10.9.0.6");
  EXPECT_EQ(result->value().addresses.peer, "10.9.0.5");
  EXPECT_EQ(sent_seq, 1u);
  EXPECT_THAT(capture.messages(),
              ::testing::ElementsAre("TCP 连接到 " + addr, "TLS 握手完成（SNI: node.quillvane.test）",
                                     "Quillvane 握手完成，会话密钥已建立",
                                     "服务端分配 TUN 地址: 本端=10.9.0.6  对端=10.9.0.5"));
  // Every captured record, not just the four messages, must be at Info level under this target.
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.level, log::Level::Info);
    EXPECT_EQ(record.target, "quillvane_macos");
  }
  // The trailing comma keeps a count of 10 or 12 from matching; the wait is needed because the
  // node handles the frame on its own schedule.
  EXPECT_TRUE(node->wait_for_output("client frames: 1,", std::chrono::seconds(10))) << node->output();
}

}  // namespace
}  // namespace quillvane::engine
