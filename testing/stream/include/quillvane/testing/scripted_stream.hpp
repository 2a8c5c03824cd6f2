// An in-memory Asio stream for tests: reads are served from scripted chunks
// (one read returns at most the rest of the current chunk, so a message can
// arrive in pieces), then end with a chosen error (end of stream by
// default). Writes are recorded; from a chosen write on the stream can
// accept zero bytes or fail with an error. Completions are posted, never
// run inline, as with a real socket.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace quillvane::testing {

class ScriptedStream {
 public:
  using executor_type = asio::any_io_executor;

  explicit ScriptedStream(executor_type executor) : executor_(std::move(executor)) {}

  executor_type get_executor() const { return executor_; }

  // Queues bytes that the peer "sends"; each call is one piece.
  void add_read_chunk(std::span<const std::uint8_t> bytes) { chunks_.emplace_back(bytes.begin(), bytes.end()); }
  // What a read sees once all chunks are consumed.
  void end_reads_with(std::error_code ec) { end_error_ = ec; }
  // Write number `index` (0-based) and all after it accept zero bytes.
  void accept_zero_bytes_from_write(std::size_t index) { zero_from_ = index; }
  // Write number `index` and all after it fail with `ec`.
  void fail_writes_from(std::size_t index, std::error_code ec) {
    fail_from_ = index;
    fail_error_ = ec;
  }

  const std::vector<std::uint8_t>& written() const { return written_; }
  std::size_t bytes_read() const { return bytes_read_; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& bufs) {
          std::error_code ec;
          const std::size_t n = read_some(bufs, ec);
          complete(std::move(handler), ec, n);
        },
        token, buffers);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& bufs) {
          std::error_code ec;
          const std::size_t n = write_some(bufs, ec);
          complete(std::move(handler), ec, n);
        },
        token, buffers);
  }

 private:
  template <typename Handler>
  void complete(Handler handler, std::error_code ec, std::size_t n) {
    asio::post(executor_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
  }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, std::error_code& ec) {
    if (asio::buffer_size(buffers) == 0) return 0;
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) {
      ec = end_error_;
      return 0;
    }
    auto& chunk = chunks_.front();
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(chunk));
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    bytes_read_ += n;
    return n;
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, std::error_code& ec) {
    const std::size_t index = writes_++;
    if (index >= fail_from_) {
      ec = fail_error_;
      return 0;
    }
    if (index >= zero_from_) return 0;
    const std::size_t n = asio::buffer_size(buffers);
    const std::size_t old = written_.size();
    written_.resize(old + n);
    asio::buffer_copy(asio::buffer(written_.data() + old, n), buffers);
    return n;
  }

  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

  executor_type executor_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::error_code end_error_ = asio::error::eof;
  std::vector<std::uint8_t> written_;
  std::size_t bytes_read_ = 0;
  std::size_t writes_ = 0;
  std::size_t zero_from_ = kNever;
  std::size_t fail_from_ = kNever;
  std::error_code fail_error_;
};

}  // namespace quillvane::testing
