// The client handshake against an arbitrary node: whatever the node sends as
// its public key (short, all zero, a small-order point, followed by more
// bytes) and in whatever pieces, the client must not crash. It either ends
// with an error, or has read exactly the node's 32 bytes and written its own
// key and the 32-byte tag, and then its tag must be the one the node would
// check.
//
// Input: byte 0 is the size of the pieces, byte 1 the length of the
// pre-shared key taken from the bytes after it; the rest is the node's side.
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillvane/core/handshake.hpp"
#include "quillvane/testing/run_awaitable.hpp"
#include "quillvane/testing/scripted_stream.hpp"

using namespace quillvane::core;
using quillvane::testing::ScriptedStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::size_t psk_len = std::min<std::size_t>(data[1] % 65, size - 2);
  const ByteView psk(data + 2, psk_len);
  const std::span<const std::uint8_t> node(data + 2 + psk_len, size - 2 - psk_len);

  static asio::io_context io;  // one for all runs: making one per run costs more than the run
  ScriptedStream stream(io.get_executor());
  for (std::size_t at = 0; at < node.size(); at += piece) {
    stream.add_read_chunk(node.subspan(at, std::min(piece, node.size() - at)));
  }
  auto key = quillvane::testing::run_awaitable(io, perform_client_handshake(stream, psk));
  if (!key) {
    if (stream.written().size() > X25519_KEY_LEN) __builtin_trap();
    return 0;
  }
  if (node.size() < X25519_KEY_LEN || stream.bytes_read() != X25519_KEY_LEN) __builtin_trap();
  const auto& written = stream.written();
  if (written.size() != X25519_KEY_LEN + AUTH_TAG_LEN) __builtin_trap();
  X25519PublicKey client_public{};
  X25519PublicKey node_public{};
  std::copy_n(written.begin(), X25519_KEY_LEN, client_public.begin());
  std::copy_n(node.begin(), X25519_KEY_LEN, node_public.begin());
  const AuthTag expected = compute_auth_hmac(psk, client_public, node_public, *key);
  if (!std::equal(expected.begin(), expected.end(), written.begin() + X25519_KEY_LEN)) __builtin_trap();
  return 0;
}
