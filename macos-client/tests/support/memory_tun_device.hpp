// An in-memory tunnel device for tests: packets the test injects are what the
// engine reads from "the interface", packets the engine writes are kept for
// the test to inspect. Thread-safe between the test thread and the engine.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "device/tun_device.hpp"

namespace quillvane::engine::testing {

class MemoryTunDevice final : public device::TunDevice {
 public:
  MemoryTunDevice(asio::any_io_executor executor, std::string name = "utun7");

  // Test side.
  void inject(std::vector<std::uint8_t> packet);  // with its family header
  void close_reads();                             // the next read fails
  void fail_writes(bool fail);
  // Writes are held back until the next flush, as a device that joins
  // packets may hold them.
  void hold_writes();
  std::vector<std::vector<std::uint8_t>> written() const;
  // How many packets each flush that had any sent, in order.
  std::vector<std::size_t> flushes() const;
  // Waits until at least `count` packets were written; false on time-out.
  bool wait_written(std::size_t count, std::chrono::milliseconds timeout) const;
  // The same, counting packets held back too.
  bool wait_taken(std::size_t count, std::chrono::milliseconds timeout) const;

  // Device side.
  const std::string& name() const override { return name_; }
  device::IoResult try_read(std::span<std::uint8_t> buffer) override;
  device::IoResult try_write(std::span<const std::uint8_t> packet) override;
  asio::awaitable<device::IoResult> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<device::IoResult> write(std::span<const std::uint8_t> packet) override;
  asio::awaitable<device::IoResult> flush() override;
  bool holds_packets() const override;

 private:
  // Polls `done` under the lock until it holds or the time is up.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
  asio::any_io_executor executor_;
  std::string name_;
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> inbound_;
  std::vector<std::vector<std::uint8_t>> outbound_;
  bool reads_closed_ = false;
  bool writes_fail_ = false;
  bool hold_ = false;
  std::vector<std::vector<std::uint8_t>> held_;
  std::vector<std::size_t> flushes_;
};

}  // namespace quillvane::engine::testing
