/*
 * Implements an in-memory tunnel device whose state is shared by the test thread and the engine
 * under one mutex. The test queues inbound packets and sets the failure and hold flags. Reads pop
 * queued packets, and when none are queued they poll on a 1 ms timer. Writes go straight to the
 * written list, or, after hold_writes, wait in a side list until flush moves them over as one
 * batch and records its size.
 */
#include "memory_tun_device.hpp"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

namespace quillvane::engine::testing {

MemoryTunDevice::MemoryTunDevice(asio::any_io_executor executor, std::string name)
    : executor_(std::move(executor)), name_(std::move(name)) {}

void MemoryTunDevice::inject(std::vector<std::uint8_t> packet) {
  std::lock_guard lock(mutex_);
  inbound_.push_back({std::move(packet), true});
}

void MemoryTunDevice::inject_train(std::vector<std::vector<std::uint8_t>> packets) {
  std::lock_guard lock(mutex_);
  // Only the last packet gets ends_read set, so a train of three carries false, false, true:
  // holds_read() reports true after the first two reads and false after the third.
  for (std::size_t i = 0; i < packets.size(); ++i) inbound_.push_back({std::move(packets[i]), i + 1 == packets.size()});
}

bool MemoryTunDevice::holds_read() const {
  std::lock_guard lock(mutex_);
  return mid_read_;
}

void MemoryTunDevice::close_reads() {
  std::lock_guard lock(mutex_);
  reads_closed_ = true;
}

void MemoryTunDevice::fail_writes(bool fail) {
  std::lock_guard lock(mutex_);
  writes_fail_ = fail;
}

void MemoryTunDevice::hold_writes() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

std::vector<std::size_t> MemoryTunDevice::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

std::vector<std::vector<std::uint8_t>> MemoryTunDevice::written() const {
  std::lock_guard lock(mutex_);
  return outbound_;
}

// Polls every 2 ms, and the count is checked before the deadline, so a count already reached
// returns true even with a zero timeout.
bool MemoryTunDevice::wait_written(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (outbound_.size() >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

device::IoResult MemoryTunDevice::try_read(std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  if (!inbound_.empty()) {
    auto packet = std::move(inbound_.front().packet);
    // Taken from the packet being returned, so holds_read() always describes the packet this read
    // just handed over.
    mid_read_ = !inbound_.front().ends_read;
    inbound_.pop_front();
    // A packet longer than the buffer is cut: 1500 bytes read into a 1000-byte buffer return 1000,
    // and the rest is dropped.
    std::size_t n = std::min(packet.size(), buffer.size());
    std::copy_n(packet.begin(), n, buffer.begin());
    return {{}, n};
  }
  // Packets queued before close_reads are still delivered; end of file is reported only once the
  // queue is empty.
  if (reads_closed_) return {asio::error::eof, 0};
  return {asio::error::would_block, 0};
}

device::IoResult MemoryTunDevice::try_write(std::span<const std::uint8_t> packet) {
  std::lock_guard lock(mutex_);
  if (writes_fail_) return {asio::error::broken_pipe, 0};
  outbound_.emplace_back(packet.begin(), packet.end());
  return {{}, packet.size()};
}

// A test device needs no reactor: it looks again after a millisecond.
asio::awaitable<device::IoResult> MemoryTunDevice::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    auto r = try_read(buffer);
    // Any result other than would_block, eof included, ends the polling loop.
    if (r.ec != asio::error::would_block) co_return r;
    asio::steady_timer timer(executor_, std::chrono::milliseconds(1));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return device::IoResult{ec, 0};  // cancelled, as a real wait would be
  }
}

asio::awaitable<device::IoResult> MemoryTunDevice::write(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mutex_);
    // A failing device does not hold: with both flags set, the write falls through to try_write
    // and reports broken_pipe. A held write reports its full size as written even though nothing
    // reaches written() yet.
    if (hold_ && !writes_fail_) {
      held_.emplace_back(packet.begin(), packet.end());
      co_return device::IoResult{{}, packet.size()};
    }
  }
  co_return try_write(packet);
}

bool MemoryTunDevice::holds_packets() const {
  std::lock_guard lock(mutex_);
  return !held_.empty();
}

asio::awaitable<device::IoResult> MemoryTunDevice::flush() {
  std::lock_guard lock(mutex_);
  // An empty flush succeeds without adding to flushes(), which is why that list holds only flushes
  // that sent something.
  if (held_.empty()) co_return device::IoResult{};
  // The held packets stay in place on failure, ready for a later flush.
  if (writes_fail_) co_return device::IoResult{asio::error::broken_pipe, 0};
  // For example, three held writes and then one flush append 3 here and move all three packets, in
  // order, to the written list.
  flushes_.push_back(held_.size());
  for (auto& p : held_) outbound_.push_back(std::move(p));
  held_.clear();
  co_return device::IoResult{};
}

}  // namespace quillvane::engine::testing
