// The DNS proxy against dnsmasq as a plain forwarder, measured in the same run
// with dnsperf on loopback, both forwarding to local fake upstreams; then a
// bounded flood against an upstream that never answers, to show what one task
// and one socket per query cost in file descriptors and memory.
//
// Everything stays on 127.0.0.1; every load is bounded in time and count.
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns/dns_proxy.hpp"
#include "log/logging.hpp"
#include "process_figures.hpp"
#include "quillvane/testing/fake_dns_upstream.hpp"
#include "quillvane/testing/netns.hpp"

namespace qe = quillvane::engine;
namespace qt = quillvane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quillvane::bench::open_fds;
using quillvane::bench::rss_kib;

// Length of each dnsperf run (-l); the command's time-out is this plus 20 s, so 25 s, leaving room
// for dnsperf to drain and print its summary.
constexpr int kSeconds = 5;           // per dnsperf run
// Passed as -Q to the second pair of runs, so both servers are measured for latency under the same
// offered load.
constexpr int kFixedRate = 5000;      // queries per second of the latency run
// Read by the ProxyInProcess constructor when it starts its threads, so main must set it before
// any proxy is built; main clamps it to 1..64.
int g_proxy_threads = 4;        // worker threads of the proxy's runtime (--threads N)

// Fields stay zero when dnsperf prints no matching line; p50 and p99 stay zero when no query
// produced a latency.
struct PerfFigures {
  double qps = 0;
  double p50_ms = 0, p99_ms = 0;
  long completed = 0, lost = 0;
};

// dnsperf's summary and its per-query lines (-v): "> NOERROR name A 0.000123".
PerfFigures run_dnsperf(std::uint16_t port, const std::string& query_file, int max_qps) {
  // Four clients with 200 outstanding queries and a 2 s query time-out; -v makes dnsperf print the
  // per-query lines that the latency figures are parsed from.
  std::vector<std::string> argv = {"dnsperf", "-s", "127.0.0.1", "-p", std::to_string(port), "-d", query_file,
                                   "-l", std::to_string(kSeconds), "-c", "4", "-q", "200", "-t", "2", "-v"};
  // A max_qps of 0 adds no -Q, so dnsperf sends as fast as the server answers.
  if (max_qps > 0) argv.insert(argv.end(), {"-Q", std::to_string(max_qps)});
  const auto r = qt::run_command(argv, std::chrono::seconds(kSeconds + 20));
  PerfFigures f;
  std::vector<double> lat;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("> ")) {
      // "> T name A" is a query that timed out: no latency.
      const std::string last = line.substr(line.rfind(' ') + 1);
      char* end = nullptr;
      const double seconds = std::strtod(last.c_str(), &end);
      // A sample is kept only when the whole token parses as a number and the line is not a
      // time-out, so "A" at the end of a timed-out line is never counted.
      if (!line.starts_with("> T ") && end && *end == '\0' && end != last.c_str()) lat.push_back(seconds * 1000.0);
    } else if (auto p = line.find("Queries per second:"); p != std::string::npos) {
      // The offset 19 is the length of "Queries per second:"; stod skips the spaces after it.
      f.qps = std::stod(line.substr(p + 19));
    } else if (auto c = line.find("Queries completed:"); c != std::string::npos) {
      // The offset 18 is the length of "Queries completed:"; stol stops at the first non-digit, so
      // any text after the count is ignored.
      f.completed = std::stol(line.substr(c + 18));
    } else if (auto l = line.find("Queries lost:"); l != std::string::npos) {
      // The offset 13 is the length of "Queries lost:".
      f.lost = std::stol(line.substr(l + 13));
    }
  }
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    // The median is the element at size/2: with 1000 samples, index 500.
    f.p50_ms = lat[lat.size() / 2];
    // The p99 index is size*99/100, clamped to the last element: 1000 samples give 990, and a
    // single sample gives 0.
    f.p99_ms = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
  // A failed dnsperf is reported, but whatever was parsed from its output is still returned.
  if (!r.ok()) std::fprintf(stderr, "dnsperf ended with status %d\n", r.status);
  return f;
}

// Names from both lists and from neither, one query line each.
std::string write_query_file(const qe::DomainRules& rules) {
  // The process id in the name keeps concurrent runs from sharing a file.
  const std::string path = fmt::format("/tmp/qv-dnsperf-{}.txt", ::getpid());
  std::ofstream out(path);
  int n = 0;
  for (const auto& s : rules.direct_suffix) {
    // The post-increment compares the old count, so at most 1000 names are taken from each list.
    if (n++ == 1000) break;
    out << "www." << s << " A\n";
  }
  n = 0;
  for (const auto& s : rules.proxy_suffix) {
    if (n++ == 1000) break;
    out << "api." << s << " A\n";
  }
  // 1000 further names under example.test, one A query each.
  for (int k = 0; k < 1000; ++k) out << "host" << k << ".example.test A\n";
  return path;
}

// Runs the proxy coroutine on a private io_context with g_proxy_threads threads. The work guard
// keeps run() from returning while the proxy is idle, and the destructor stops the context and
// joins the threads before the members go.
class ProxyInProcess {
 public:
  ProxyInProcess(std::shared_ptr<const qe::DomainRules> rules, qe::dns_proxy::Endpoints e)
      : guard_(asio::make_work_guard(ioc_)) {
    // The exception pointer is ignored; only a non-ok Status ending the proxy is reported.
    asio::co_spawn(ioc_, qe::dns_proxy::run(std::move(rules), std::move(e)), [](std::exception_ptr, quillvane::Status s) {
      if (!s.ok()) std::fprintf(stderr, "proxy ended: %s\n", s.error().message().c_str());
    });
    for (int i = 0; i < g_proxy_threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~ProxyInProcess() {
    // stop() makes run() return in every thread despite the guard; the threads must be joined
    // before ioc_ is destroyed, since each one uses it.
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

 private:
  // ioc_ is declared before guard_ because guard_'s initializer uses it, and members are
  // initialized in declaration order.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Polls up to 50 times with dig (1 s per try, 100 ms apart) and returns true at the first
// non-empty short answer, so a server that never answers costs about a minute.
bool answers(std::uint16_t port) {
  for (int i = 0; i < 50; ++i) {
    const auto r = qt::run_command({"dig", "@127.0.0.1", "-p", std::to_string(port), "probe.example.test", "+short",
                                    "+tries=1", "+time=1"},
                                   5s);
    if (r.ok() && !r.output.empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void print_row(const char* who, const PerfFigures& f) {
  std::printf("  %-28s %9.0f qps  p50 %6.2f ms  p99 %6.2f ms  (%ld completed, %ld lost)\n", who, f.qps, f.p50_ms,
              f.p99_ms, f.completed, f.lost);
}

// dnsmasq forwards every query to proxy_up with its cache off, so each query reaches an upstream;
// the proxy gets both fake upstreams and splits queries between them.
void compare_with_dnsmasq(const std::shared_ptr<const qe::DomainRules>& rules) {
  auto proxy_up = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Answer);
  auto direct_up = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Answer);
  // void(...) lets a void function report and return in one statement.
  if (!proxy_up || !direct_up) return void(std::fprintf(stderr, "fake upstreams failed\n"));
  const std::string queries = write_query_file(*rules);

  const auto dnsmasq_port = qt::free_udp_port();
  auto dnsmasq = qt::BackgroundProcess::start(
      {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
       "--no-poll", "--bind-interfaces", "--listen-address=127.0.0.1", fmt::format("--port={}", dnsmasq_port),
       fmt::format("--server=127.0.0.1#{}", (*proxy_up)->port()), "--cache-size=0", "--dns-forward-max=1000",
       "--pid-file=", "--user=root"});
  if (!dnsmasq || !answers(dnsmasq_port)) return void(std::fprintf(stderr, "dnsmasq did not start\n"));

  const auto proxy_port = qt::free_udp_port();
  ProxyInProcess proxy(rules, {fmt::format("127.0.0.1:{}", proxy_port), (*proxy_up)->endpoint(), (*direct_up)->endpoint()});
  if (!answers(proxy_port)) return void(std::fprintf(stderr, "proxy did not start\n"));

  std::printf("forwarding on loopback, dnsperf -c 4 -q 200 for %d s each, %d proxy worker threads:\n", kSeconds,
              g_proxy_threads);
  // Each server runs in turn on the same query file, so both see the same names.
  const auto base_max = run_dnsperf(dnsmasq_port, queries, 0);
  const auto ours_max = run_dnsperf(proxy_port, queries, 0);
  print_row("dnsmasq (plain forwarder)", base_max);
  print_row("quillvane dns_proxy", ours_max);
  // A ratio of 0 means dnsmasq reported no rate.
  std::printf("  ratio proxy/dnsmasq: %.2f of the rate\n", base_max.qps > 0 ? ours_max.qps / base_max.qps : 0.0);

  std::printf("at a fixed %d queries per second:\n", kFixedRate);
  const auto base_fixed = run_dnsperf(dnsmasq_port, queries, kFixedRate);
  const auto ours_fixed = run_dnsperf(proxy_port, queries, kFixedRate);
  print_row("dnsmasq (plain forwarder)", base_fixed);
  print_row("quillvane dns_proxy", ours_fixed);
  std::printf("  p99 ratio proxy/dnsmasq: %.2f\n", base_fixed.p99_ms > 0 ? ours_fixed.p99_ms / base_fixed.p99_ms : 0.0);
  // These counts cover both proxy runs plus the startup probes, so they are not per run.
  std::printf("  upstream queries seen: proxy %zu, direct %zu\n", (*proxy_up)->query_count(), (*direct_up)->query_count());
  fs::remove(queries);
}

// Counts WARN lines by their cause (the text after the last ": ").
class WarnCounter {
 public:
  // Installs a warn-level log filter whose sink tallies lines by cause; the destructor reinstalls
  // the settings taken from the process environment.
  WarnCounter() {
    qe::log::Settings s;
    s.colour = false;
    s.filter = qe::log::Filter::parse("warn");
    s.sink = [this](std::string_view line) {
      const auto p = line.rfind(": ");
      // The cause is the text after the last ": ", or the whole line when there is none, with one
      // trailing newline dropped.
      std::string cause(p == std::string_view::npos ? line : line.substr(p + 2));
      if (!cause.empty() && cause.back() == '\n') cause.pop_back();
      // The sink can run on any of the proxy's worker threads at once, hence the lock.
      std::lock_guard lock(mu_);
      ++counts_[cause];
    };
    qe::log::install(std::move(s));
  }
  ~WarnCounter() { qe::log::install(qe::log::settings_from(qe::process_environment())); }
  // Returns a copy made under the lock, so callers read it without holding the mutex.
  std::map<std::string, long> counts() const {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, long> counts_;
};

// Sends `count` queries at about `rate` per second to an upstream that never
// answers, so every query task holds its socket for the full time-out, and
// samples the process's descriptors and resident memory meanwhile.
void flood(const std::shared_ptr<const qe::DomainRules>& rules, int count, int rate, rlim_t fd_limit) {
  // The old limits are kept so they can be restored at the end.
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  if (fd_limit > 0) {
    rlimit lowered = old;
    // The soft limit cannot exceed the hard limit, hence the min.
    lowered.rlim_cur = std::min(fd_limit, old.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // The limit is read back so the printout shows the limit in effect.
  rlimit now_limit{};
  ::getrlimit(RLIMIT_NOFILE, &now_limit);

  auto silent = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Silent);
  if (!silent) return void(std::fprintf(stderr, "fake upstream failed\n"));
  // Built before the proxy and destroyed after it, so every warning the proxy logs is counted.
  WarnCounter warns;
  const auto port = qt::free_udp_port();
  ProxyInProcess proxy(rules, {fmt::format("127.0.0.1:{}", port), (*silent)->endpoint(), (*silent)->endpoint()});
  // A fixed wait replaces answers(), since a silent upstream gives the probe nothing to return.
  std::this_thread::sleep_for(200ms);

  const long fds_before = open_fds(), rss_before = rss_kib();
  std::atomic<bool> sampling{true};
  // The sampler thread writes these peaks; the join below orders those writes before the reads in
  // the printout.
  long peak_fds = fds_before, peak_rss = rss_before;
  std::thread sampler([&] {
    while (sampling) {
      peak_fds = std::max(peak_fds, open_fds());
      peak_rss = std::max(peak_rss, rss_kib());
      std::this_thread::sleep_for(10ms);
    }
  });

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto query = qt::make_dns_query(1, "flood.example.test");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Sleeping until an absolute deadline of start + (i+1)/rate keeps lateness from piling up:
    // 15000 queries at 7500/s take about 2 s.
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * (i + 1) / rate));
  }
  ::close(fd);
  const double send_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Waits out the upstream time-out plus 1.5 s, so the "after" count is taken once the query tasks
  // have ended.
  std::this_thread::sleep_for(qe::dns_proxy::kUpstreamTimeout + 1500ms);  // every task has timed out
  sampling = false;
  sampler.join();

  std::printf("flood: %d queries in %.1f s to a silent upstream, descriptor limit %llu:\n", count, send_s,
              static_cast<unsigned long long>(now_limit.rlim_cur));
  std::printf("  upstream received %zu; open descriptors %ld before, peak %ld, %ld after the time-outs\n",
              (*silent)->query_count(), fds_before, peak_fds, open_fds());
  std::printf("  resident memory %.1f MiB before, peak %.1f MiB (%.1f KiB per query in flight)\n", rss_before / 1024.0,
              peak_rss / 1024.0, peak_fds > fds_before ? double(peak_rss - rss_before) / double(peak_fds - fds_before) : 0.0);
  for (const auto& [cause, n] : warns.counts()) std::printf("  WARN lines ending \"%s\": %ld\n", cause.c_str(), n);
  // The limit is restored only when it was lowered.
  if (fd_limit > 0) ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace

// Options: --no-flood, --flood-only, --threads N (1..64).
int main(int argc, char** argv) {
  // Line buffering makes each figure appear as soon as it is printed, even when output is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool flood_only = false, no_flood = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--flood-only") flood_only = true;
    if (a == "--no-flood") no_flood = true;
    // atoi returns 0 for a non-numeric value, which the clamp raises to 1.
    if (a == "--threads" && i + 1 < argc) g_proxy_threads = std::clamp(std::atoi(argv[++i]), 1, 64);
  }
  // One loaded rule set is shared by the comparison and both floods.
  const auto rules = std::make_shared<const qe::DomainRules>(qe::DomainRules::load());
  if (!flood_only) compare_with_dnsmasq(rules);
  if (!no_flood) {
    flood(rules, 15000, 7500, 0);   // the process's own descriptor limit
    flood(rules, 2000, 2000, 256);  // a 256-descriptor limit, the usual soft limit on macOS
  }
  return 0;
}
