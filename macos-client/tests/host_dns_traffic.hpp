// DNS traffic around a run of the engine in a private host: resolvers behind
// the test node that answer every query, and the host's programs resolving a
// name at a steady pace through whatever resolver /etc/resolv.conf names at
// the moment (the host's own before the DNS switch, the engine's proxy after).
#pragma once

#include <quillvane/core/result.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillvane/testing/fake_dns_upstream.hpp"
#include "quillvane/testing/netns.hpp"

namespace quillvane::engine::testing {

// Fake DNS servers on port 53 of each of `addresses`, added to the loopback
// of the node's namespace, answering every query; they stop when dropped.
Result<std::vector<std::unique_ptr<quillvane::testing::FakeDnsUpstream>>> answer_dns_behind_node(
    const quillvane::testing::NetNamespace& node_ns, const std::vector<std::string>& addresses);

// Every `period`, a query for `name` from one UDP socket to port 53 of the
// first IPv4 nameserver that /etc/resolv.conf holds at that moment (a tick
// that finds none sends nothing), on a thread of its own; at most `max`
// queries. Answers are matched to queries by their id.
class ResolverQueries {
 public:
  using Clock = std::chrono::steady_clock;
  struct Query {
    std::string server;
    Clock::time_point sent;
    std::optional<Clock::time_point> answered;
  };

  static Result<std::unique_ptr<ResolverQueries>> start(std::string name, std::chrono::milliseconds period,
                                                        std::size_t max);
  ~ResolverQueries();
  ResolverQueries(const ResolverQueries&) = delete;
  ResolverQueries& operator=(const ResolverQueries&) = delete;

  // Stops sending and listening; the queries stay readable.
  void stop();
  std::vector<Query> queries() const;

 private:
  ResolverQueries(int fd, std::string name, std::chrono::milliseconds period, std::size_t max);
  void run();
  void send_one();
  void receive_all();

  int fd_;
  std::string name_;
  std::chrono::milliseconds period_;
  std::size_t max_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Query> queries_;
  std::thread thread_;
};

// The queries, one per line (server, when sent and answered relative to
// `since`), for failure messages.
std::string describe(const std::vector<ResolverQueries::Query>& queries, ResolverQueries::Clock::time_point since);

}  // namespace quillvane::engine::testing
