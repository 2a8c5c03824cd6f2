/*
 * Implements an in-memory byte stream shared by the test thread and the relay under one mutex. The
 * test feeds chunks and may set an end code or a write error. The relay reads from the front chunk
 * and appends its writes to a single output buffer. Reads poll on a 1 ms timer while nothing is
 * queued, and the readiness checks only inspect the queued chunks.
 */
#include "memory_tunnel_stream.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

namespace quillvane::engine::testing {

void MemoryTunnelStream::feed(std::vector<std::uint8_t> chunk) {
  std::lock_guard lock(mutex_);
  input_.push_back(std::move(chunk));
}

void MemoryTunnelStream::end_input(std::error_code ec) {
  std::lock_guard lock(mutex_);
  input_end_ = ec;
}

void MemoryTunnelStream::fail_writes(std::error_code ec) {
  std::lock_guard lock(mutex_);
  write_error_ = ec;
}

std::vector<std::uint8_t> MemoryTunnelStream::written() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::size_t MemoryTunnelStream::write_calls() const {
  std::lock_guard lock(mutex_);
  return write_sizes_.size();
}

std::vector<std::size_t> MemoryTunnelStream::write_sizes() const {
  std::lock_guard lock(mutex_);
  return write_sizes_;
}

bool MemoryTunnelStream::wait_written(std::size_t bytes, std::chrono::milliseconds timeout) const {
  // The predicate reads output_ without locking, which is fine only because wait_for calls it
  // while holding the lock.
  return wait_for([&] { return output_.size() >= bytes; }, timeout);
}

bool MemoryTunnelStream::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

asio::awaitable<tunnel::IoResult> MemoryTunnelStream::read_some(std::span<std::uint8_t> into) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      while (!input_.empty() && input_.front().empty()) input_.pop_front();
      if (!input_.empty()) {
        auto& chunk = input_.front();
        std::size_t n = std::min(chunk.size(), into.size());
        std::copy_n(chunk.begin(), n, into.begin());
        // Only the consumed prefix is erased: a 10-byte chunk read into 4 bytes returns 4 and
        // leaves 6 at the front for the next read.
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        co_return tunnel::IoResult{{}, n};
      }
      // The end code is reported only after every fed byte has been read.
      if (input_end_) co_return tunnel::IoResult{*input_end_, 0};
    }
    // A test stream needs no reactor: it looks again after a millisecond.
    asio::steady_timer timer(executor_, std::chrono::milliseconds(1));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return tunnel::IoResult{ec, 0};  // cancelled, as a real wait would be
  }
}

asio::awaitable<bool> MemoryTunnelStream::more_ready() {
  std::lock_guard lock(mutex_);
  // Empty chunks do not count, matching read_some, which skips them.
  co_return std::any_of(input_.begin(), input_.end(), [](const auto& chunk) { return !chunk.empty(); });
}

asio::awaitable<bool> MemoryTunnelStream::bytes_ready(std::size_t count) {
  std::lock_guard lock(mutex_);
  std::size_t here = 0;
  // Counts across chunk boundaries: chunks of 3 and 5 bytes satisfy a count of 8.
  for (const auto& chunk : input_) here += chunk.size();
  co_return here >= count;
}

asio::awaitable<tunnel::IoResult> MemoryTunnelStream::write_all(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The size is recorded before the error check, so failed writes also count in write_calls and
  // write_sizes.
  write_sizes_.push_back(bytes.size());
  if (write_error_) co_return tunnel::IoResult{*write_error_, 0};
  output_.insert(output_.end(), bytes.begin(), bytes.end());
  co_return tunnel::IoResult{{}, bytes.size()};
}

}  // namespace quillvane::engine::testing
