/*
 * Produces DNS traffic for engine tests in two directions. answer_dns_behind_node gives the test
 * node's namespace fake answering servers. ResolverQueries owns a nonblocking UDP socket and a
 * background thread whose run loop sends one query per period to the resolver named at that
 * moment, then polls for replies between sends. The query log queries_ is shared between that
 * thread and callers of queries(), so it is guarded by mu_. A query's DNS id is its 1-based
 * position in the log, which is how receive_all finds the entry a reply belongs to; describe
 * renders a snapshot of the log in milliseconds from a chosen start.
 */
#include "host_dns_traffic.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quillvane::engine::testing {
namespace {

using quillvane::testing::FakeDnsUpstream;
using quillvane::testing::NetNamespace;
using quillvane::testing::ScopedNetnsEntry;

// The first IPv4 nameserver of /etc/resolv.conf, or nothing.
std::optional<std::string> first_nameserver() {
  // The file is reread on every call, so an edit between ticks redirects the next query. If the
  // file cannot be opened, the first getline fails and the function returns nothing.
  std::ifstream in("/etc/resolv.conf");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string keyword, server;
    // Blank lines, lines of one word and lines with other keywords are skipped. Only the first two
    // words are read, so anything after the server on a nameserver line is ignored.
    if (!(words >> keyword >> server) || keyword != "nameserver") continue;
    in_addr ignored{};
    // An IPv6 entry such as "::1" fails the AF_INET parse and is passed over, so a file that lists
    // IPv6 first still yields its first IPv4 server.
    if (::inet_pton(AF_INET, server.c_str(), &ignored) == 1) return server;
  }
  return std::nullopt;
}

}  // namespace

// All addresses are added, through node_ns.must, before any server starts. The first failure
// returns its error, and servers already in the vector are destroyed with it, which stops them.
Result<std::vector<std::unique_ptr<FakeDnsUpstream>>> answer_dns_behind_node(const NetNamespace& node_ns,
                                                                             const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    // Each address is added as a single host on lo, so a server can later bind port 53 on it
    // inside the namespace.
    if (auto added = node_ns.must({"ip", "addr", "add", address + "/32", "dev", "lo"}); !added) {
      return std::move(added).error();
    }
  }
  // The servers' sockets and threads belong to the node's namespace.
  auto inside = ScopedNetnsEntry::enter(node_ns);
  if (!inside) return std::move(inside).error();
  std::vector<std::unique_ptr<FakeDnsUpstream>> servers;
  for (const auto& address : addresses) {
    // One answering server per address, each bound to port 53 of that address.
    auto server = FakeDnsUpstream::start(address, 53, FakeDnsUpstream::Mode::Answer);
    if (!server) return std::move(server).error();
    servers.push_back(std::move(*server));
  }
  return servers;
}

Result<std::unique_ptr<ResolverQueries>> ResolverQueries::start(std::string name, std::chrono::milliseconds period,
                                                                std::size_t max) {
  // Nonblocking, so receive_all can drain replies until recv fails instead of blocking the loop;
  // close-on-exec keeps the descriptor out of child processes. The socket is never bound, so the
  // kernel picks its port at the first sendto.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("cannot open a UDP socket");
  // The constructor is private, so a socket always exists before the thread that uses it starts.
  return std::unique_ptr<ResolverQueries>(new ResolverQueries(fd, std::move(name), period, max));
}

ResolverQueries::ResolverQueries(int fd, std::string name, std::chrono::milliseconds period, std::size_t max)
    : fd_(fd), name_(std::move(name)), period_(period), max_(max) {
  // Started in the body, after every member is initialised, because run reads fd_, name_, period_
  // and max_ at once.
  thread_ = std::thread([this] { run(); });
}

ResolverQueries::~ResolverQueries() {
  // stop joins the thread before the close, so run never polls or sends on a closed descriptor.
  stop();
  ::close(fd_);
}

void ResolverQueries::stop() {
  // run checks the flag once per pass, and poll bounds a pass at 50 ms, so the join waits about
  // that long. The joinable check turns a second stop, such as the destructor's after an explicit
  // stop, into a no-op.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<ResolverQueries::Query> ResolverQueries::queries() const {
  // Returns a copy taken under the lock, so the caller can read it while the thread keeps
  // appending.
  std::lock_guard lock(mu_);
  return queries_;
}

void ResolverQueries::run() {
  // next starts at now, so the first query goes out on the first pass.
  auto next = Clock::now();
  std::size_t ticks = 0;
  while (!stop_) {
    // next advances by period instead of being reset from now, so a late tick does not shift later
    // ones. A tick counts even when send_one finds no nameserver and sends nothing, so such ticks
    // use up max. After max ticks the loop only listens for late replies until stop.
    if (Clock::now() >= next && ticks < max_) {
      send_one();
      ++ticks;
      next += period_;
    }
    // Example: with a 200 ms period and a query just sent, wait is about 200 and the clamp polls
    // for 50 ms. Once max is reached, next stops advancing and wait goes negative, so each pass
    // polls for 1 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // Short enough to notice stop() soon.
    if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait, 1, 50))) > 0) receive_all();
  }
}

void ResolverQueries::send_one() {
  // Read before taking mu_, so the file read does not hold up queries(). With no nameserver, no
  // entry is recorded.
  const auto server = first_nameserver();
  if (!server) return;
  std::lock_guard lock(mu_);
  // The id equals the entry's index plus one, for example 1 for the first entry; receive_all
  // relies on this to find the entry.
  const auto id = static_cast<std::uint16_t>(queries_.size() + 1);
  const auto query = quillvane::testing::make_dns_query(id, name_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, server->c_str(), &to.sin_addr);
  // Pushed under mu_ because queries() may copy the vector at the same time from another thread.
  queries_.push_back({*server, Clock::now(), std::nullopt});
  // A failed send shows as a query never answered.
  (void)::sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ResolverQueries::receive_all() {
  // Only the 12-byte header is used; a longer datagram is truncated to 4096 bytes, which is
  // harmless.
  std::uint8_t reply[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
    // A negative result ends the drain, both when no datagram is waiting and on any other error.
    if (n < 0) return;
    // A DNS header is 12 bytes, and the top bit of byte 2 is the QR flag. Shorter packets and
    // packets with QR clear (queries, not responses) are skipped.
    if (n < 12 || (reply[2] & 0x80) == 0) continue;
    // The id is big-endian: bytes 0x00 0x03 give id 3, which matches queries_[2].
    const std::size_t id = (std::size_t{reply[0]} << 8) | reply[1];
    std::lock_guard lock(mu_);
    // Ids outside the log are ignored. Only the first reply to a query sets its time; duplicates
    // leave it unchanged.
    if (id >= 1 && id <= queries_.size() && !queries_[id - 1].answered) queries_[id - 1].answered = Clock::now();
  }
}

std::string describe(const std::vector<ResolverQueries::Query>& queries, ResolverQueries::Clock::time_point since) {
  // The result is negative for a time before since.
  const auto ms = [since](ResolverQueries::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - since).count();
  };
  std::ostringstream out;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& q = queries[i];
    // The number i + 1 printed here is also the query's DNS id.
    out << "query " << i + 1 << " to " << q.server << " sent at " << ms(q.sent) << " ms, ";
    if (q.answered) {
      out << "answered at " << ms(*q.answered) << " ms\n";
    } else {
      out << "never answered\n";
    }
  }
  return out.str();
}

}  // namespace quillvane::engine::testing
