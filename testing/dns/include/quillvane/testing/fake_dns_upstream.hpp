// A fake DNS upstream on a local UDP address for tests and benchmarks: it
// records what it receives and answers each query with one A record (or stays
// silent), from its own thread, until destroyed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillvane/core/result.hpp"

namespace quillvane::testing {

using Bytes = std::vector<std::uint8_t>;
using Ipv4 = std::array<std::uint8_t, 4>;

// A standard query (recursion desired, one question, class IN) for `name`.
Bytes make_dns_query(std::uint16_t id, std::string_view name, std::uint16_t type = 1);

// The fake's answer to a query: the query's id and question with one A
// record holding `address`. A datagram without a readable question gets its
// own bytes back with the response bit set, followed by `address`.
Bytes make_dns_reply(std::span<const std::uint8_t> query, const Ipv4& address);

class FakeDnsUpstream {
 public:
  enum class Mode { Answer, Silent };

  // Binds UDP to ip:port (port 0: any free port) and starts serving.
  static Result<std::unique_ptr<FakeDnsUpstream>> start(std::string_view ip, std::uint16_t port, Mode mode,
                                                        Ipv4 answer = {192, 0, 2, 1});
  ~FakeDnsUpstream();
  FakeDnsUpstream(const FakeDnsUpstream&) = delete;
  FakeDnsUpstream& operator=(const FakeDnsUpstream&) = delete;

  // "ip:port", the text the proxy takes as an upstream.
  const std::string& endpoint() const { return endpoint_; }
  std::uint16_t port() const { return port_; }
  const Ipv4& answer() const { return answer_; }

  // From now on queries for `name` (as the query spells it) get no answer,
  // as when a packet is lost or a server stays silent; others still do.
  void leave_unanswered(std::string name);

  std::size_t query_count() const { return count_.load(); }
  // The first queries received (at most 1,000 are kept).
  std::vector<Bytes> queries() const;

 private:
  FakeDnsUpstream(int fd, std::string endpoint, std::uint16_t port, Mode mode, Ipv4 answer);
  void serve();
  bool answers(std::span<const std::uint8_t> query) const;

  int fd_;
  std::string endpoint_;
  std::uint16_t port_;
  Mode mode_;
  Ipv4 answer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> count_{0};
  mutable std::mutex mu_;
  std::vector<Bytes> queries_;
  Bytes unanswered_;  // the question name left unanswered, as the wire spells it; empty: none
  std::thread thread_;
};

// A free UDP port on 127.0.0.1 at the time of the call.
std::uint16_t free_udp_port();

}  // namespace quillvane::testing
