// The byte stream the relay sends its frames over (TLS to the node in the
// engine; other streams in tests and in the test node). Reads and writes may
// run in two tasks at once, one reader and one writer.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>

#include "device/tun_device.hpp"

namespace quillvane::engine::tunnel {

using device::IoResult;

class TunnelStream {
 public:
  virtual ~TunnelStream() = default;
  // At least one byte, or an error (the end of the stream is asio::error::eof).
  virtual asio::awaitable<IoResult> read_some(std::span<std::uint8_t> into) = 0;
  // The whole buffer, or an error.
  virtual asio::awaitable<IoResult> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Where the relay tasks run best: the executor the stream's own work runs
  // on, so a task that already runs there never changes threads for it. It
  // runs one handler at a time (a strand, or an io_context of one thread).
  virtual asio::any_io_executor relay_executor() = 0;
  // True when the next read_some surely completes without waiting for the
  // peer: the bytes it takes are already here. False when in doubt.
  virtual asio::awaitable<bool> more_ready() { co_return false; }
  // True when the next `count` bytes are surely already here: reads take
  // them all without waiting for the peer. False when in doubt.
  virtual asio::awaitable<bool> bytes_ready(std::size_t count) {
    (void)count;
    co_return false;
  }
};

}  // namespace quillvane::engine::tunnel
