// A TLS peer that drops the TCP connection without close_notify ends the
// stream just as one that sends it: both are "the node went away". Asio
// reports the first as ssl::error::stream_truncated and the second as
// error::eof; this view of a TLS stream reports both as eof, so the protocol
// core turns either into its end-of-stream error ("early eof").
#pragma once

#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <cstddef>
#include <system_error>
#include <utility>

namespace quillvane::engine {

template <typename Stream>
class TruncationAsEof {
 public:
  using executor_type = typename Stream::executor_type;

  explicit TruncationAsEof(Stream& next) : next_(next) {}

  executor_type get_executor() { return next_.get_executor(); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, std::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
            return;
          }
          if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
          self.complete(ec, n);
        },
        token, next_);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Stream& next_;
};

}  // namespace quillvane::engine
