/*
 * Runs the DNS proxy coroutine on a pool of threads sharing one io_context and hands its final
 * Status to a waiting test thread through a mutex and condition variable. The work guard keeps the
 * threads alive before start() queues any work. The destructor stops the context and joins every
 * thread. A loopback UDP socket and a polling helper let tests drive the proxy from outside.
 */
#include "dns_proxy_harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillvane::engine::test {

// ioc_ and guard_ are declared before threads_, so the guard exists before any thread calls run();
// without it run() would return at once while nothing is queued.
ProxyRunner::ProxyRunner(int threads) : guard_(asio::make_work_guard(ioc_)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

// stop() makes run() return even though the guard is still held; each thread must then be joined,
// since destroying a joinable std::thread terminates the process.
ProxyRunner::~ProxyRunner() {
  ioc_.stop();
  for (auto& t : threads_) t.join();
}

// The exception pointer is ignored and only the Status is kept. If run() has not finished when the
// runner is destroyed, stop() abandons it and result_ stays empty.
void ProxyRunner::start(std::shared_ptr<const DomainRules> rules, dns_proxy::Endpoints endpoints) {
  asio::co_spawn(ioc_, dns_proxy::run(std::move(rules), std::move(endpoints)),
                 [this](std::exception_ptr, Status status) {
                   std::lock_guard lock(mu_);
                   result_ = std::move(status);
                   cv_.notify_all();
                 });
}

// The predicate covers both a result set before the wait begins and spurious wakeups. A zero
// timeout turns this into a non-blocking check; nullopt means run() is still going.
std::optional<Status> ProxyRunner::wait_result(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return result_.has_value(); });
  return result_;
}

// The port is left at zero, so the kernel picks a free loopback port and the proxy's replies come
// back to this socket.
UdpClient::UdpClient() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

UdpClient::~UdpClient() { ::close(fd_); }

void UdpClient::send_to(std::uint16_t port, const Bytes& datagram) const {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// poll's timeout is in milliseconds; both timeout and error give nullopt. The 65536-byte buffer
// fits any UDP payload, and it is cut down to the received length.
std::optional<Bytes> UdpClient::receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Bytes buf(65536);
  const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// done is tried before the clock is checked, so a condition that already holds returns true
// without sleeping; after that it is retried every 5 ms until the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillvane::engine::test
