// A stream adapter that shapes what the test node writes, for the
// misbehaviours the client must survive: piecewise and slow writes, and a
// hard stop after the N-th byte of the node's output.
#pragma once

#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <utility>

namespace quillvane::testnode {

struct WriteShape {
  std::size_t chunk = 0;                     // bytes per write, 0 for whole writes
  std::chrono::milliseconds delay{0};        // pause before each write
  std::size_t budget = std::numeric_limits<std::size_t>::max();  // bytes before the stop
};

template <typename Stream>
class ShapedStream {
 public:
  using executor_type = typename Stream::executor_type;

  ShapedStream(Stream& next, WriteShape shape) : next_(next), shape_(shape), timer_(next.get_executor()) {}

  executor_type get_executor() { return next_.get_executor(); }
  Stream& next_layer() { return next_; }

  // True once the budget is spent: the caller should end the connection.
  bool budget_spent() const { return written_ >= shape_.budget; }
  std::size_t written() const { return written_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, std::size_t)>(
        WriteOp<Buffers>{*this, buffers}, token, next_);
  }

 private:
  template <typename Buffers>
  struct WriteOp {
    ShapedStream& self;
    Buffers buffers;
    int state = 0;

    template <typename Self>
    void operator()(Self& op, std::error_code ec = {}, std::size_t n = 0) {
      switch (state) {
        case 0:
          state = 1;
          if (self.shape_.delay.count() > 0) {
            self.timer_.expires_after(self.shape_.delay);
            self.timer_.async_wait(std::move(op));
            return;
          }
          [[fallthrough]];
        case 1: {
          if (ec) return op.complete(ec, 0);
          const auto first = first_buffer();
          std::size_t limit = first.size();
          if (self.shape_.chunk > 0) limit = std::min(limit, self.shape_.chunk);
          limit = std::min(limit, self.shape_.budget - std::min(self.written_, self.shape_.budget));
          if (limit == 0 && first.size() > 0) return op.complete(asio::error::connection_aborted, 0);
          state = 2;
          self.next_.async_write_some(asio::buffer(first, limit), std::move(op));
          return;
        }
        default:
          self.written_ += n;
          op.complete(ec, n);
      }
    }

    asio::const_buffer first_buffer() const {
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer buffer(*it);
        if (buffer.size() > 0) return buffer;
      }
      return {};
    }
  };

  Stream& next_;
  WriteShape shape_;
  asio::steady_timer timer_;
  std::size_t written_ = 0;
};

}  // namespace quillvane::testnode
