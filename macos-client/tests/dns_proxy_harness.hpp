// Runs the DNS proxy on its own multi-threaded io_context for a test, and a
// plain UDP client to talk to it.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dns/dns_proxy.hpp"

namespace quillvane::engine::test {

using Bytes = std::vector<std::uint8_t>;

class ProxyRunner {
 public:
  explicit ProxyRunner(int threads = 3);
  ~ProxyRunner();
  ProxyRunner(const ProxyRunner&) = delete;
  ProxyRunner& operator=(const ProxyRunner&) = delete;

  // Starts dns_proxy::run; its outcome is kept for finished()/result().
  void start(std::shared_ptr<const DomainRules> rules, dns_proxy::Endpoints endpoints);
  // Waits until run() has ended, at most `timeout`.
  std::optional<Status> wait_result(std::chrono::milliseconds timeout);
  asio::io_context& context() { return ioc_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Status> result_;
};

// A blocking UDP client socket bound to 127.0.0.1.
class UdpClient {
 public:
  UdpClient();
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;
  void send_to(std::uint16_t port, const Bytes& datagram) const;
  // One datagram, or nothing after `timeout`.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout) const;

 private:
  int fd_;
};

// Polls `done` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace quillvane::engine::test
