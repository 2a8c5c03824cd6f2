// Exact reads and whole writes over any Asio async stream, as coroutines,
// with the protocol's stream errors: a stream that ends inside a read gives
// "early eof", one that accepts a write with zero bytes gives "failed to
// write whole buffer"; every other stream error passes through unchanged.
#pragma once

#include "quillvane/core/error.hpp"

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <span>
#include <system_error>

namespace quillvane::core {

template <typename AsyncReadStream>
asio::awaitable<CoreStatus> read_exact(AsyncReadStream& stream, std::span<std::uint8_t> out) {
  std::error_code ec;
  const std::size_t n =
      co_await asio::async_read(stream, asio::buffer(out.data(), out.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (n == out.size()) co_return CoreStatus{};
  // Asio stops a read at end of stream, and also at a read of zero bytes
  // without an error; both mean the peer ended inside the message.
  if (!ec || ec == asio::error::eof) co_return QuillvaneError::io(make_error_code(IoErrc::unexpected_eof));
  co_return QuillvaneError::io(ec);
}

template <typename AsyncWriteStream>
asio::awaitable<CoreStatus> write_all(AsyncWriteStream& stream, std::span<const std::uint8_t> data) {
  std::error_code ec;
  const std::size_t n =
      co_await asio::async_write(stream, asio::buffer(data.data(), data.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return QuillvaneError::io(ec);
  // Asio stops a write that the stream accepts with zero bytes.
  if (n < data.size()) co_return QuillvaneError::io(make_error_code(IoErrc::write_zero));
  co_return CoreStatus{};
}

}  // namespace quillvane::core
