// Buffers passed between the two halves of one relay direction, which run
// on two threads: one half fills a buffer while the other empties the one
// before. A fixed set of buffers goes round, so a half that is ahead waits
// for one to come back and the steady state allocates nothing.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace quillvane::engine::tunnel {

class Handoff {
 public:
  struct Filled {
    std::size_t index = 0;
    std::size_t length = 0;  // bytes of the buffer to use, from its start
    bool last = false;       // the filling half has ended: nothing follows
    bool more = false;       // the filler knows that more follows at once
  };

  Handoff(const asio::any_io_executor& executor, std::size_t count, std::size_t buffer_len);

  std::span<std::uint8_t> buffer(std::size_t index) { return buffers_[index]; }

  // The filling half: an empty buffer (nullopt once closed), then hands it on.
  asio::awaitable<std::optional<std::size_t>> take_empty();
  void pass(const Filled& filled);

  // The emptying half: the next filled buffer in order (nullopt once
  // closed), then gives it back.
  asio::awaitable<std::optional<Filled>> take_filled();
  void give_back(std::size_t index);
  bool has_filled() const { return filled_.ready(); }

  // The emptying half has ended: the filling half's next wait fails.
  void close();

 private:
  using EmptyChannel = asio::experimental::concurrent_channel<void(std::error_code, std::size_t)>;
  using FilledChannel = asio::experimental::concurrent_channel<void(std::error_code, Filled)>;

  std::vector<std::vector<std::uint8_t>> buffers_;
  EmptyChannel empty_;
  FilledChannel filled_;
};

}  // namespace quillvane::engine::tunnel
