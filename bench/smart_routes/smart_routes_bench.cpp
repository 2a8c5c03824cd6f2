// Applies and removes the routes of the whole embedded CN list through the
// Linux route stand-in, inside private network and mount namespaces, and
// prints the time for all batches, the peak number of route children running
// at once and the children that failed. Measured in the same run: the floor,
// one `ip -batch` process making the same route changes, and the cost of one
// child, the first part of the list changed strictly one child after another.
//
// Run as root:  build/bench/smart_routes/smart_routes_bench [baseline-count]
#include "host/host_tools.hpp"
#include "log/logging.hpp"
#include "host/smart.hpp"

#include <quillvane/testing/netns.hpp>
#include <quillvane/testing/private_host.hpp>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillvane;
using namespace quillvane::engine;
using Clock = std::chrono::steady_clock;

// Passes every call through and counts the children that run at once.
class CountingHostTools final : public HostTools {
 public:
  explicit CountingHostTools(HostTools& inner) : inner_(inner) {}
  std::atomic<std::size_t> peak = 0;
  std::atomic<std::size_t> failed = 0;

  Result<ToolExit> run(Tool tool, const std::vector<std::string>& args, OutputMode mode) override {
    return inner_.run(tool, args, mode);
  }
  void spawn_discarded(Tool tool, std::vector<std::string> args, ExitHandler on_exit) override {
    const std::size_t now = ++running_;
    for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    inner_.spawn_discarded(tool, std::move(args), [this, on_exit = std::move(on_exit)](Result<ToolExit> r) {
      --running_;
      if (!r || !r->success()) ++failed;
      on_exit(std::move(r));
    });
  }

 private:
  HostTools& inner_;
  std::atomic<std::size_t> running_ = 0;
};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs the task on `io` with as many threads as the engine's runtime has by
// default (one per processor).
template <typename T>
double seconds_of(asio::io_context& io, asio::awaitable<T> task) {
  const auto start = Clock::now();
  asio::co_spawn(io, std::move(task), [](std::exception_ptr, auto&&...) {});
  io.restart();
  std::vector<std::jthread> threads(std::max(1u, std::thread::hardware_concurrency()) - 1);
  for (auto& t : threads) t = std::jthread([&io] { io.run(); });
  io.run();
  threads.clear();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: one ip process reads the route changes from its standard input.
double ip_batch_seconds(const std::vector<std::string>& lines) {
  const auto start = Clock::now();
  std::FILE* ip = ::popen("/usr/sbin/ip -batch -", "w");
  if (ip == nullptr) return -1;
  for (const auto& line : lines) std::fputs(line.c_str(), ip);
  const int status = ::pclose(ip);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? s : -1;
}

std::size_t route_count() {
  auto r = quillvane::testing::run_command({"/usr/sbin/ip", "-4", "route", "show"});
  std::size_t n = 0;
  for (char c : r.output) n += c == '\n';
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t baseline_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  if (auto why = quillvane::testing::enter_private_host()) {
    std::fprintf(stderr, "smart_routes_bench: cannot make private namespaces: %s\n", why->c_str());
    return 77;
  }
  const std::string id = std::to_string(::getpid());
  const std::string uplink = "qvu" + id, peer = "qvp" + id;
  if (!sh("ip link set lo up && ip link add " + uplink + " type veth peer name " + peer + " && ip link set " +
          uplink + " up && ip link set " + peer + " up && ip addr add 10.77.0.2/24 dev " + uplink +
          " && ip route add default via 10.77.0.1")) {
    std::fprintf(stderr, "smart_routes_bench: network set-up failed\n");
    return 1;
  }
  ::setenv("QUILLVANE_LOG", "warn", 1);  // keep the INFO lines out of the figures

  asio::io_context io;
  auto system_tools = make_system_host_tools(io);
  const auto cidrs = smart::load_cn_cidrs();
  const std::size_t before = route_count();

  CountingHostTools apply_tools(*system_tools);
  const double apply_s = seconds_of(io, smart::apply_smart_routes(apply_tools, "10.77.0.1", cidrs));
  const std::size_t added = route_count() - before;
  CountingHostTools remove_tools(*system_tools);
  const auto files = smart::RecoveryFiles{"/nonexistent-quillvane-bench"};
  const double remove_s = seconds_of(io, smart::remove_smart_routes(remove_tools, cidrs, files));
  const std::size_t left = route_count() - before;

  // Baseline: one child at a time, as a plain loop over the tool would do.
  const std::size_t n = std::min(baseline_count, cidrs.size());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) (void)system_tools->run(Tool::Route, {"add", "-net", cidrs[i], "10.77.0.1"}, OutputMode::Discarded);
  for (std::size_t i = 0; i < n; ++i) (void)system_tools->run(Tool::Route, {"delete", "-net", cidrs[i]}, OutputMode::Discarded);
  const double serial_s = std::chrono::duration<double>(Clock::now() - start).count();
  // What a start alone costs on this host: the tool misused, so it ends
  // before it opens a socket.
  const auto bare_start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) (void)system_tools->run(Tool::Route, {"-?"}, OutputMode::Discarded);
  const double bare_ms = std::chrono::duration<double, std::milli>(Clock::now() - bare_start).count() /
                         static_cast<double>(n);

  std::vector<std::string> adds, deletes;
  for (const auto& cidr : cidrs) {
    adds.push_back("route add " + cidr + " via 10.77.0.1\n");
    deletes.push_back("route del " + cidr + "\n");
  }
  const double floor_add_s = ip_batch_seconds(adds);
  const std::size_t floor_added = route_count() - before;
  const double floor_del_s = ip_batch_seconds(deletes);
  const std::size_t floor_left = route_count() - before;

  const double batched_per_route_ms = (apply_s + remove_s) * 1000.0 / (2.0 * static_cast<double>(cidrs.size()));
  const double serial_per_route_ms = serial_s * 1000.0 / (2.0 * static_cast<double>(n));
  std::printf("smart routes through the route stand-in (%zu CN IPv4 CIDRs, batches of %zu)\n", cidrs.size(),
              smart::kRouteBatch);
  std::printf("  apply : %8.3f s for %zu batches, peak %zu children at once, %zu routes added, %zu child failures\n",
              apply_s, (cidrs.size() + smart::kRouteBatch - 1) / smart::kRouteBatch, apply_tools.peak.load(), added,
              apply_tools.failed.load());
  std::printf("  remove: %8.3f s for %zu batches, peak %zu children at once, %zu routes left, %zu child failures\n",
              remove_s, (cidrs.size() + smart::kRouteBatch - 1) / smart::kRouteBatch, remove_tools.peak.load(), left,
              remove_tools.failed.load());
  std::printf("  per route change: batched %.3f ms, one at a time %.3f ms (baseline: %zu adds + %zu deletes)\n",
              batched_per_route_ms, serial_per_route_ms, n, n);
  std::printf("  speed-up of batching over one at a time: %.1fx\n", serial_per_route_ms / batched_per_route_ms);
  std::printf("  a start that changes nothing (the tool misused): %.3f ms, one at a time\n", bare_ms);
  std::printf("  floor : one ip -batch process: add %.3f s (%zu routes added), delete %.3f s (%zu left)\n", floor_add_s,
              floor_added, floor_del_s, floor_left);
  std::printf("  against the floor: apply %.1fx the adds, remove %.1fx the deletes (target: each within 12x)\n",
              apply_s / floor_add_s, remove_s / floor_del_s);
  const bool ok = apply_tools.peak <= smart::kRouteBatch && remove_tools.peak <= smart::kRouteBatch &&
                  added == cidrs.size() && left == 0 && apply_tools.failed == 0 && remove_tools.failed == 0;
  return ok ? 0 : 1;
}
