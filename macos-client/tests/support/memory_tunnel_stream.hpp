// An in-memory stream for relay tests: the test feeds what "the node" sends
// (in chunks of its choosing) and reads back what the relay wrote. Reads
// wait for more input until the test ends the input; writes can be made to
// fail. Thread-safe between the test thread and the engine.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "relay/tunnel_stream.hpp"

namespace quillvane::engine::testing {

class MemoryTunnelStream final : public tunnel::TunnelStream {
 public:
  explicit MemoryTunnelStream(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Test side.
  void feed(std::vector<std::uint8_t> chunk);
  void end_input(std::error_code ec);  // reads see ec once the input is used up
  void fail_writes(std::error_code ec);
  std::vector<std::uint8_t> written() const;
  std::size_t write_calls() const;
  std::vector<std::size_t> write_sizes() const;  // of each write, in order
  // Waits until at least `bytes` were written; false on time-out.
  bool wait_written(std::size_t bytes, std::chrono::milliseconds timeout) const;

  // Relay side.
  asio::awaitable<tunnel::IoResult> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<tunnel::IoResult> write_all(std::span<const std::uint8_t> bytes) override;
  asio::any_io_executor relay_executor() override { return relay_; }
  // Fed input is here at once: a read of it never waits.
  asio::awaitable<bool> more_ready() override;
  asio::awaitable<bool> bytes_ready(std::size_t count) override;

 private:
  // Polls `done` under the lock until it holds or the time is up.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  asio::any_io_executor executor_;
  asio::any_io_executor relay_ = asio::make_strand(executor_);  // one handler at a time, as the contract asks
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::optional<std::error_code> input_end_;
  std::optional<std::error_code> write_error_;
  std::vector<std::uint8_t> output_;
  std::vector<std::size_t> write_sizes_;
};

}  // namespace quillvane::engine::testing
