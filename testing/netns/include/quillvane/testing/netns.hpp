// Private network namespaces for tests, benchmarks and the demo.
//
// Everything a test builds here carries the test process's pid (and a counter)
// in its name, so tests running side by side never collide, and everything is
// torn down by a destructor, so a failing assertion still cleans up.
// Nothing here ever touches the host's own namespace beyond creating and
// deleting the named namespaces and the veth ends moved into them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "quillvane/core/result.hpp"

namespace quillvane::testing {

// Why private namespaces cannot be made here, or nullopt when they can
// (root, `ip netns add` works, /dev/net/tun exists). Checked once per process.
std::optional<std::string> netns_unavailable_reason();

// Use at the top of an e2e test body.
#define QV_SKIP_WITHOUT_NETNS()                                                              \
  do {                                                                                       \
    if (auto qv_reason_ = ::quillvane::testing::netns_unavailable_reason())                  \
      GTEST_SKIP() << "private network namespaces are not available here: " << *qv_reason_;  \
  } while (0)

// A name unique to this process and call: "<prefix><pid>x<n>", at most 15
// characters for short prefixes, so it also fits an interface name.
std::string unique_name(std::string_view prefix);

struct CommandResult {
  int status = -1;      // exit status, 128+signal when killed, -1 when it could not start
  std::string output;   // standard output and standard error, interleaved
  bool ok() const { return status == 0; }
};

// Runs argv (argv[0] an absolute path or a name on PATH) without a shell and
// waits for it, at most `timeout`; a command still running then is killed.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

class NetNamespace {
 public:
  // Creates "qv<tag><pid>x<n>" with its loopback up.
  static Result<NetNamespace> create(std::string_view tag = "ns");
  ~NetNamespace();
  NetNamespace(NetNamespace&& other) noexcept;
  NetNamespace& operator=(NetNamespace&& other) noexcept;
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  std::string path() const { return "/run/netns/" + name_; }

  // argv prefixed with `ip netns exec <name>`.
  std::vector<std::string> wrap(const std::vector<std::string>& argv) const;
  CommandResult exec(const std::vector<std::string>& argv,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Same as exec but turns a non-zero status into an error naming the command.
  Status must(const std::vector<std::string>& argv) const;

 private:
  explicit NetNamespace(std::string name) : name_(std::move(name)) {}
  void destroy() noexcept;
  std::string name_;
};

// A veth pair with one end in each namespace, addressed and up.
// Deleting either namespace deletes the pair; the destructor does it early.
class VethPair {
 public:
  // cidr_a / cidr_b like "10.200.1.1/24".
  static Result<VethPair> create(const NetNamespace& a, std::string_view cidr_a,
                                 const NetNamespace& b, std::string_view cidr_b);
  ~VethPair();
  VethPair(VethPair&& other) noexcept;
  VethPair& operator=(VethPair&&) = delete;
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  const std::string& name_a() const { return name_a_; }
  const std::string& name_b() const { return name_b_; }

 private:
  VethPair(std::string ns_a, std::string a, std::string b)
      : ns_a_(std::move(ns_a)), name_a_(std::move(a)), name_b_(std::move(b)) {}
  std::string ns_a_, name_a_, name_b_;
};

// Moves the calling thread into a namespace until destroyed (setns affects
// only this thread). Sockets and TUN devices opened meanwhile belong to it and
// keep belonging to it after the thread has moved back.
class ScopedNetnsEntry {
 public:
  static Result<ScopedNetnsEntry> enter(const NetNamespace& ns);
  ~ScopedNetnsEntry();
  ScopedNetnsEntry(ScopedNetnsEntry&& other) noexcept : home_fd_(other.home_fd_) { other.home_fd_ = -1; }
  ScopedNetnsEntry& operator=(ScopedNetnsEntry&&) = delete;
  ScopedNetnsEntry(const ScopedNetnsEntry&) = delete;
  ScopedNetnsEntry& operator=(const ScopedNetnsEntry&) = delete;

 private:
  explicit ScopedNetnsEntry(int home_fd) : home_fd_(home_fd) {}
  int home_fd_;
};

// A process running in the background (optionally inside a namespace), its
// output collected in a temporary file. The destructor stops it.
class BackgroundProcess {
 public:
  static Result<BackgroundProcess> start(const std::vector<std::string>& argv,
                                         const NetNamespace* ns = nullptr,
                                         const std::vector<std::string>& extra_env = {});
  ~BackgroundProcess();
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&&) = delete;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Everything written so far.
  std::string output() const;
  // Waits until the output contains `needle`; false on time-out or exit.
  bool wait_for_output(std::string_view needle, std::chrono::milliseconds timeout);
  // Waits for the process to end by itself; its status, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `sig`, waits up to `grace`, then SIGKILL. Returns the status.
  int stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));
  void signal(int sig) const;

 private:
  BackgroundProcess(pid_t pid, std::string log_path) : pid_(pid), log_path_(std::move(log_path)) {}
  bool reap(int options);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_path_;
};

}  // namespace quillvane::testing
