// Packets and sockets for tests that drive the tunnel device of a
// TunnelHarness: a UDP socket inside the namespace, and IPv4 UDP packets as
// the node would send them to the engine's side (10.8.0.2).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::engine::testing {

using Bytes = std::vector<std::uint8_t>;

class UdpSocket {
 public:
  explicit UdpSocket(int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() { ::close(fd_); }
  // Sends `text` to 10.8.0.1:9 (through the tunnel).
  bool send_to_node(std::string_view text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.8.0.1", &to.sin_addr);
    return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
  }
  // Binds to `address` and returns the port.
  std::uint16_t bind_to(const char* address) {
    sockaddr_storage ss{};
    socklen_t len;
    if (std::string_view(address).find(':') != std::string_view::npos) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
      s6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &s6->sin6_addr);
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
      s4->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &s4->sin_addr);
      len = sizeof *s4;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return 0;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  std::string receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_;
};

inline std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}
inline std::uint32_t add_words(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>((p[i] << 8) | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  return sum;
}
inline void put16(Bytes& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

// An IPv4 packet from 10.8.0.1 to 10.8.0.2 with its header (checksum
// included) filled in and `payload_len` zero bytes after it.
inline Bytes ipv4_from_tunnel(std::uint8_t protocol, std::size_t payload_len) {
  Bytes p(20 + payload_len);
  p[0] = 0x45;
  put16(p, 2, static_cast<std::uint16_t>(p.size()));
  p[8] = 64;
  p[9] = protocol;
  const std::uint8_t src[] = {10, 8, 0, 1}, dst[] = {10, 8, 0, 2};
  std::copy(src, src + 4, p.begin() + 12);
  std::copy(dst, dst + 4, p.begin() + 16);
  put16(p, 10, fold(add_words(p.data(), 20)));
  return p;
}

// UDP from 10.8.0.1:5555 to 10.8.0.2:port.
inline Bytes udp4(std::uint16_t port, std::string_view text) {
  Bytes p = ipv4_from_tunnel(17, 8 + text.size());
  put16(p, 20, 5555);
  put16(p, 22, port);
  put16(p, 24, static_cast<std::uint16_t>(8 + text.size()));
  std::copy(text.begin(), text.end(), p.begin() + 28);
  return p;
}

// A TCP data segment (ACK|PSH with `text`) from 10.8.0.1:5555 to
// 10.8.0.2:port, both checksums correct: one the Linux device joins.
inline Bytes tcp4_data(std::uint16_t port, std::string_view text) {
  Bytes p = ipv4_from_tunnel(6, 20 + text.size());
  put16(p, 20, 5555);
  put16(p, 22, port);
  put16(p, 24, 0x1000);  // sequence and acknowledgement numbers
  put16(p, 28, 0x2000);
  p[32] = 5 << 4;        // 20 bytes of header
  p[33] = 0x18;          // ACK|PSH
  put16(p, 34, 0xFFFF);  // window
  std::copy(text.begin(), text.end(), p.begin() + 40);
  const std::size_t tcp_len = 20 + text.size();
  std::uint32_t sum = add_words(p.data() + 12, 8) + 6 + static_cast<std::uint32_t>(tcp_len);
  put16(p, 36, fold(add_words(p.data() + 20, tcp_len, sum)));
  return p;
}

}  // namespace quillvane::engine::testing
