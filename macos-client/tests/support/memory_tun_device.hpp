// An in-memory tunnel device for tests: packets the test injects are what the
// engine reads from "the interface", packets the engine writes are kept for
// the test to inspect. Thread-safe between the test thread and the engine.
#pragma once

#include <chrono>
#include <deque>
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
  // Packets that one device read hands over together, as a train of
  // segments is: holds_read() is true until the last is read.
  void inject_train(std::vector<std::vector<std::uint8_t>> packets);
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

  // Device side.
  const std::string& name() const override { return name_; }
  device::IoResult try_read(std::span<std::uint8_t> buffer) override;
  device::IoResult try_write(std::span<const std::uint8_t> packet) override;
  asio::awaitable<device::IoResult> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<device::IoResult> write(std::span<const std::uint8_t> packet) override;
  asio::awaitable<device::IoResult> flush() override;
  bool holds_packets() const override;
  bool holds_read() const override;

 private:
  asio::any_io_executor executor_;
  std::string name_;
  mutable std::mutex mutex_;
  struct Inbound {
    std::vector<std::uint8_t> packet;
    bool ends_read;  // the last packet of its device read
  };
  std::deque<Inbound> inbound_;
  bool mid_read_ = false;  // the last packet read was not the last of its read
  std::vector<std::vector<std::uint8_t>> outbound_;
  bool reads_closed_ = false;
  bool writes_fail_ = false;
  bool hold_ = false;
  std::vector<std::vector<std::uint8_t>> held_;
  std::vector<std::size_t> flushes_;
};

}  // namespace quillvane::engine::testing
