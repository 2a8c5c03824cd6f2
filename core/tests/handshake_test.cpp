/*
 * Drives the client side of the key exchange against a ScriptedStream, which replays scripted read
 * chunks and records every byte the client writes. It then runs client and node against each other
 * over a connected local socket pair. The scripted tests fix the node's X25519 key pair. From the
 * client's 64 written bytes (its public key, then a 32-byte tag), the node's session key and tag
 * can then be recomputed with derive_session_key and compute_auth_hmac and compared. Failure cases
 * check that each stream error arrives as an Io error carrying the exact error_code.
 */
#include "quillvane/core/handshake.hpp"

#include "hex.hpp"
#include "quillvane/core/packet_io.hpp"
#include "quillvane/testing/run_awaitable.hpp"
#include "quillvane/testing/scripted_stream.hpp"
#include "server_handshake.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace quillvane::core {
namespace {

using testing::run_awaitable;
using testing::ScriptedStream;
using test::array_from_hex;
using test::bytes_of;
using test::to_hex;

// RFC 7748's Bob plays the node in the scripted tests.
const auto kNodeSecret = array_from_hex<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
const auto kNodePublic = array_from_hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

// Copies 32 bytes starting at offset, so bytes must hold at least offset + 32. For example, offset
// 0 picks the client's public key out of the 64 written bytes.
X25519PublicKey slice32(const Bytes& bytes, std::size_t offset) {
  X25519PublicKey out{};
  std::memcpy(out.data(), bytes.data() + offset, out.size());
  return out;
}

class ClientHandshake : public ::testing::Test {
 protected:
  // run_awaitable runs the handshake coroutine on io_ to completion and hands back its result.
  CoreResult<SessionKey> run(ScriptedStream& stream, ByteView psk) {
    return run_awaitable(io_, perform_client_handshake(stream, psk));
  }

  // What the node derives from what the client wrote.
  SessionKey node_view_of_key(const Bytes& written, ByteView psk) {
    // The node side of the agreement: its fixed secret combined with the client's public key,
    // which is the first 32 written bytes.
    auto shared = X25519Secret::from_bytes(kNodeSecret).agree(slice32(written, 0));
    return derive_session_key(shared->bytes(), psk);
  }

  asio::io_context io_;
};

TEST_F(ClientHandshake, NodeKeyInPiecesGivesTheNodesSessionKeyAndTag) {
  const Bytes psk = bytes_of("correct horse battery staple");
  ScriptedStream stream(io_.get_executor());
  // The 32-byte node key arrives as 1, 7 and 24 bytes, so the client must keep reading until all
  // 32 are in.
  stream.add_read_chunk(std::span(kNodePublic).first(1));
  stream.add_read_chunk(std::span(kNodePublic).subspan(1, 7));
  stream.add_read_chunk(std::span(kNodePublic).subspan(8));

  auto key = run(stream, psk);
  ASSERT_TRUE(key.ok()) << key.error().display();
  ASSERT_EQ(stream.written().size(), 64u);
  // Exactly 32 bytes consumed shows the client reads no further than the node key.
  EXPECT_EQ(stream.bytes_read(), 32u);

  const SessionKey expected = node_view_of_key(stream.written(), psk);
  EXPECT_EQ(to_hex(key->bytes()), to_hex(expected.bytes()));
  // The tag is keyed by the PSK and covers the client public key, the node public key and the
  // session key; it fills written bytes 32..63.
  const AuthTag tag = compute_auth_hmac(psk, slice32(stream.written(), 0), kNodePublic, expected);
  EXPECT_EQ(to_hex(std::span(stream.written()).subspan(32)), to_hex(tag));
}

TEST_F(ClientHandshake, EmptyPskTagIsHmacWithAnEmptyKey) {
  ScriptedStream stream(io_.get_executor());
  stream.add_read_chunk(kNodePublic);
  auto key = run(stream, {});
  ASSERT_TRUE(key.ok());
  // Builds the HMAC message by hand (client key, node key, session key, 96 bytes in all) to show
  // the tag is plain HMAC-SHA256 keyed with the empty PSK.
  Bytes message(stream.written().begin(), stream.written().begin() + 32);
  message.insert(message.end(), kNodePublic.begin(), kNodePublic.end());
  message.insert(message.end(), key->bytes().begin(), key->bytes().end());
  EXPECT_EQ(to_hex(std::span(stream.written()).subspan(32)), to_hex(hmac_sha256({}, message)));
}

TEST_F(ClientHandshake, EveryHandshakeIsFresh) {
  const Bytes psk = bytes_of("k");
  ScriptedStream a(io_.get_executor()), b(io_.get_executor());
  a.add_read_chunk(kNodePublic);
  b.add_read_chunk(kNodePublic);
  auto ka = run(a, psk);
  auto kb = run(b, psk);
  ASSERT_TRUE(ka.ok() && kb.ok());
  // The node key and PSK are the same in both runs, so differing client keys, tags and session
  // keys show a new client secret is generated per run.
  EXPECT_NE(to_hex(std::span(a.written()).first(32)), to_hex(std::span(b.written()).first(32)));
  EXPECT_NE(to_hex(std::span(a.written()).subspan(32)), to_hex(std::span(b.written()).subspan(32)));
  EXPECT_NE(to_hex(ka->bytes()), to_hex(kb->bytes()));
}

TEST_F(ClientHandshake, StreamFailures) {
  const auto pipe = std::make_error_code(std::errc::broken_pipe);
  const auto reset = std::make_error_code(std::errc::connection_reset);
  struct Case {
    const char* name;
    std::size_t node_bytes;             // how much of the node key arrives
    // If set, reads fail with this code once the node bytes run out; otherwise the stream simply
    // ends.
    std::optional<std::error_code> read_end;
    // Write index from which writes report zero bytes: index 0 is the client key, index 1 the tag.
    std::optional<std::size_t> zero_write_from;
    std::optional<std::size_t> failing_write_from;
    std::error_code expected;
  };
  // Short reads without an error become unexpected_eof and zero-byte writes become write_zero; any
  // other stream error passes through unchanged.
  const Case cases[] = {
      {"node closes after message 1", 0, {}, {}, {}, make_error_code(IoErrc::unexpected_eof)},
      {"node key cut short", 31, {}, {}, {}, make_error_code(IoErrc::unexpected_eof)},
      {"reset while reading", 10, reset, {}, {}, reset},
      {"zero-byte write of the client key", 32, {}, 0, {}, make_error_code(IoErrc::write_zero)},
      {"zero-byte write of the tag", 32, {}, 1, {}, make_error_code(IoErrc::write_zero)},
      {"write error passes through", 32, {}, {}, 1, pipe},
  };
  for (const auto& c : cases) {
    // A fresh stream per case, so no script state carries over between cases.
    ScriptedStream stream(io_.get_executor());
    stream.add_read_chunk(std::span(kNodePublic).first(c.node_bytes));
    if (c.read_end) stream.end_reads_with(*c.read_end);
    if (c.zero_write_from) stream.accept_zero_bytes_from_write(*c.zero_write_from);
    if (c.failing_write_from) stream.fail_writes_from(*c.failing_write_from, pipe);
    auto key = run(stream, bytes_of("psk"));
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error().kind(), QuillvaneError::Kind::Io) << c.name;
    EXPECT_EQ(key.error().io_error(), c.expected) << c.name;
  }
}

// The node closes before sending anything; the chain then reads: the context, the I/O text, then
// the code's own message.
TEST_F(ClientHandshake, EarlyEofReportReadsAsTheEngineShowsIt) {
  ScriptedStream stream(io_.get_executor());
  auto key = run(stream, bytes_of("psk"));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().context("Quillvane 握手失败").chain(),
            (std::vector<std::string>{"Quillvane 握手失败", "I/O 错误: early eof", "early eof"}));
}

// Client and node over a real connected socket pair.
class FullHandshake : public ::testing::Test {
 protected:
  // Each side's result; an empty optional means that coroutine never finished.
  struct Outcome {
    std::optional<CoreResult<SessionKey>> client, node;
  };

  Outcome run(ByteView client_psk, ByteView node_psk) {
    asio::local::stream_protocol::socket a(io_), b(io_);
    // connect_pair joins a and b, so what one side writes the other reads.
    asio::local::connect_pair(a, b);
    Outcome out;
    // Both coroutines capture locals by reference, which holds up because io_.run() below only
    // returns once both are done.
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      out.client.emplace(co_await perform_client_handshake(a, client_psk));
    }, asio::detached);
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      out.node.emplace(co_await node::perform_server_handshake(b, node_psk));
      // Only a node that accepted the client sends a frame; after a failed check nothing is
      // written.
      if (out.node->ok()) {
        // The node's first frame, sealed under its key, travels to the client.
        auto frame = encode_frame(PacketType::Control, 1, bytes_of("10.8.0.2/10.8.0.1"), **out.node);
        co_await write_all(b, *frame);
      }
    }, asio::detached);
    io_.run();
    // run leaves io_ stopped, and restart is needed before run_awaitable can use it again.
    io_.restart();
    // Reading the node's frame with the client's key succeeds only if both sides derived the same
    // key, which checks agreement end to end.
    if (out.client && out.client->ok() && out.node && out.node->ok()) {
      auto frame = run_awaitable(io_, read_frame(a, **out.client));
      EXPECT_TRUE(frame.ok());
      if (frame.ok()) assignment_ = std::string(frame->payload.begin(), frame->payload.end());
    }
    return out;
  }

  asio::io_context io_;
  std::string assignment_;
};

TEST_F(FullHandshake, BothSidesHoldTheSameKey) {
  const Bytes psk = bytes_of("a shared secret of the service");
  auto out = run(psk, psk);
  ASSERT_TRUE(out.client && out.node);
  ASSERT_TRUE(out.client->ok()) << out.client->error().display();
  ASSERT_TRUE(out.node->ok()) << out.node->error().display();
  EXPECT_EQ(to_hex((*out.client)->bytes()), to_hex((*out.node)->bytes()));
  EXPECT_EQ(assignment_, "10.8.0.2/10.8.0.1");
}

TEST_F(FullHandshake, WrongPskFailsTheTagCheckOnTheNode) {
  // Different PSKs give different tags and, through derive_session_key, different keys, so the
  // node's tag check fails.
  auto out = run(bytes_of("client key"), bytes_of("node key"));
  ASSERT_TRUE(out.client && out.node);
  EXPECT_TRUE(out.client->ok());  // the client learns it at the first frame
  ASSERT_FALSE(out.node->ok());
  // A tag mismatch is reported with the AuthFailed kind, not as a crypto or handshake error.
  EXPECT_EQ(out.node->error().kind(), QuillvaneError::Kind::AuthFailed);
  EXPECT_EQ(out.node->error().display(), "认证失败");
}

}  // namespace
}  // namespace quillvane::core
