/*
 * Builds and answers minimal DNS messages for a fake UDP upstream. start parses the address and
 * binds a datagram socket, where port 0 lets the kernel pick and getsockname reads the choice
 * back. The constructor then starts serve on its own thread; serve polls in 50 ms slices so the
 * destructor's stop flag is seen quickly, and the socket is closed only after the join. Every
 * datagram is counted and the first 1,000 are copied. In Answer mode each one gets a
 * make_dns_reply unless its question name matches the one leave_unanswered stored; mu_ guards that
 * name and the kept copies.
 */
#include "quillvane/testing/fake_dns_upstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillvane::testing {

namespace {

// DNS header length: id, flags and four counts, two bytes each.
constexpr std::size_t kHeader = 12;
constexpr std::size_t kKeptQueries = 1000;

// Writes v big-endian, the order DNS uses on the wire.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Offset just past the first question (name, type, class), or 0.
std::size_t question_end(std::span<const std::uint8_t> q) {
  // Walks labels from just past the header; each length byte is followed by that many bytes. For
  // "a.b" the lengths sit at 12 and 14 and the zero at 16, so the end is 21 when 21 bytes are
  // present.
  std::size_t i = kHeader;
  while (i < q.size()) {
    const std::uint8_t len = q[i];
    if (len == 0) return i + 5 <= q.size() ? i + 5 : 0;
    // A byte of 0xC0 or more starts a two-byte compression pointer that ends the name, followed by
    // four bytes of type and class.
    if (len >= 0xC0) return i + 6 <= q.size() ? i + 6 : 0;
    i += 1 + len;
  }
  // Running off the end, as with a header-only datagram, yields 0.
  return 0;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Bytes make_dns_query(std::uint16_t id, std::string_view name, std::uint16_t type) {
  Bytes q;
  put16(q, id);
  put16(q, 0x0100);  // recursion desired
  put16(q, 1);       // one question
  // No answer, authority or additional records.
  put16(q, 0);
  put16(q, 0);
  put16(q, 0);
  // Each dot-separated label becomes a length byte and its bytes: "ab.c" gives 2 'a' 'b' 1 'c',
  // then the closing zero.
  while (!name.empty()) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    q.push_back(static_cast<std::uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  }
  q.push_back(0);
  put16(q, type);
  put16(q, 1);  // IN
  return q;
}

Bytes make_dns_reply(std::span<const std::uint8_t> query, const Ipv4& address) {
  // Datagrams shorter than a header skip parsing and take the echo branch.
  const std::size_t qend = query.size() >= kHeader ? question_end(query) : 0;
  if (qend == 0) {
    Bytes r(query.begin(), query.end());
    // Sets the response bit, the high bit of the first flags byte.
    if (r.size() > 2) r[2] |= 0x80;
    r.insert(r.end(), address.begin(), address.end());
    return r;
  }
  Bytes r;
  // Copies the id so the client can match the reply to its query.
  r.push_back(query[0]);
  r.push_back(query[1]);
  put16(r, 0x8180);  // response, recursion desired and available, no error
  put16(r, 1);
  put16(r, 1);
  put16(r, 0);
  put16(r, 0);
  // Echoes the question unchanged, so a query of any type still gets an A record back.
  r.insert(r.end(), query.begin() + kHeader, query.begin() + static_cast<std::ptrdiff_t>(qend));
  // A compression pointer to offset 12, where the echoed question name starts.
  put16(r, 0xC00C);  // the question's name
  put16(r, 1);       // A
  put16(r, 1);       // IN
  // The 32-bit TTL is written as two halves, 0 and 60, giving 60 seconds.
  put16(r, 0);
  put16(r, 60);  // TTL
  // Data length: the four address bytes that follow.
  put16(r, 4);
  r.insert(r.end(), address.begin(), address.end());
  return r;
}

Result<std::unique_ptr<FakeDnsUpstream>> FakeDnsUpstream::start(std::string_view ip, std::uint16_t port, Mode mode,
                                                                Ipv4 answer) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Only dotted IPv4 literals pass, so no socket is made for a host name.
  if (inet_pton(AF_INET, std::string(ip).c_str(), &sa.sin_addr) != 1) return Error("bad IPv4 address");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(last_error()).context("fake upstream socket");
  // Asks for a 4 MiB (4 << 20) receive buffer so a burst of queries can wait while the thread is
  // busy.
  const int big = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // The error is built before close so that bind's errno is captured before close can change it.
    auto err = Error(last_error()).context("fake upstream bind");
    ::close(fd);
    return err;
  }
  // With port 0 the kernel chose the port; the real one is read back here.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::uint16_t bound = ntohs(sa.sin_port);
  return std::unique_ptr<FakeDnsUpstream>(
      new FakeDnsUpstream(fd, std::string(ip) + ":" + std::to_string(bound), bound, mode, answer));
}

FakeDnsUpstream::FakeDnsUpstream(int fd, std::string endpoint, std::uint16_t port, Mode mode, Ipv4 answer)
    : fd_(fd), endpoint_(std::move(endpoint)), port_(port), mode_(mode), answer_(answer) {
  // Started last, once fd_, mode_ and answer_ are set, since serve reads them.
  thread_ = std::thread([this] { serve(); });
}

FakeDnsUpstream::~FakeDnsUpstream() {
  // serve sees the flag within one 50 ms poll, so the join waits about that long.
  stop_ = true;
  // Closing only after the join keeps the serving thread from using a closed descriptor.
  thread_.join();
  ::close(fd_);
}

std::vector<Bytes> FakeDnsUpstream::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

void FakeDnsUpstream::leave_unanswered(std::string name) {
  // Encoded as queries are, so matching is byte for byte: spelling and letter case must agree.
  // Only one name is kept; a later call replaces it.
  const Bytes query = make_dns_query(0, name);
  std::lock_guard lock(mu_);
  // The question's name: from the end of the header to its type and class.
  unanswered_.assign(query.begin() + kHeader, query.end() - 4);
}

bool FakeDnsUpstream::answers(std::span<const std::uint8_t> query) const {
  std::lock_guard lock(mu_);
  // With no name set, or a datagram too short to hold it, the query is answered.
  if (unanswered_.empty() || query.size() < kHeader + unanswered_.size()) return true;
  // The stored name ends with its zero byte, so a longer name sharing the same leading labels does
  // not match.
  return !std::equal(unanswered_.begin(), unanswered_.end(), query.begin() + kHeader);
}

void FakeDnsUpstream::serve() {
  // 64 KiB holds any UDP datagram.
  std::uint8_t buf[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_DONTWAIT keeps a read that has nothing to take from blocking the stop check.
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;
    const std::span<const std::uint8_t> query(buf, static_cast<std::size_t>(n));
    // Counted and kept even in Silent mode or when left unanswered.
    ++count_;
    {
      std::lock_guard lock(mu_);
      if (queries_.size() < kKeptQueries) queries_.emplace_back(query.begin(), query.end());
    }
    if (mode_ == Mode::Silent || !answers(query)) continue;
    // The reply goes back to the sender's own address.
    const Bytes reply = make_dns_reply(query, answer_);
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
  }
}

// Binds port 0 on loopback, reads the kernel's choice and closes, so another socket may take the
// port before the caller binds it.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace quillvane::testing
