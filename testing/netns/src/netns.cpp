// Named network namespaces, veth pairs and per-thread namespace entry.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <tuple>

#include "quillvane/testing/netns.hpp"

namespace quillvane::testing {
namespace {

// Reads errno here, so call it right after the failing call, before anything can change errno.
Error errno_error(std::string what) {
  return Error(std::error_code(errno, std::system_category())).context(std::move(what));
}

std::string join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

Status check_ip(const std::vector<std::string>& argv) {
  auto r = run_command(argv);
  if (r.ok()) return {};
  // The command's output is the message when there is any, else its status; the context quotes the
  // whole command line.
  return Error(r.output.empty() ? "status " + std::to_string(r.status) : r.output)
      .context("`" + join(argv) + "` failed");
}

std::optional<std::string> probe_netns() {
  // The cheap checks come first; only creating a namespace proves that `ip netns add` works.
  if (::geteuid() != 0) return "the tests need root";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun is missing";
  // The probe namespace is destroyed as ns leaves scope, so probing leaves nothing behind.
  auto ns = NetNamespace::create("pr");
  if (!ns) {
    std::string why;
    // The error chain is joined with ": " into one reason.
    for (const auto& m : ns.error().chain()) why += (why.empty() ? "" : ": ") + m;
    return why;
  }
  return std::nullopt;
}

}  // namespace

std::string unique_name(std::string_view prefix) {
  // The pid keeps processes apart and the atomic counter keeps threads apart: pid 4242's third
  // call with prefix "qvns" gives "qvns4242x2".
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

std::optional<std::string> netns_unavailable_reason() {
  static std::once_flag once;
  static std::optional<std::string> reason;
  // call_once runs the probe once even with racing threads; later calls return the stored reason.
  std::call_once(once, [] { reason = probe_netns(); });
  return reason;
}

Result<NetNamespace> NetNamespace::create(std::string_view tag) {
  std::string name = unique_name("qv" + std::string(tag));
  if (auto st = check_ip({"ip", "netns", "add", name}); !st) return std::move(st).error();
  NetNamespace ns(name);
  // If bringing lo up fails, ns's destructor deletes the namespace already added before the error
  // returns.
  if (auto st = ns.must({"ip", "link", "set", "lo", "up"}); !st) return std::move(st).error();
  return ns;
}

NetNamespace::~NetNamespace() { destroy(); }

// The cleared name makes the moved-from destructor do nothing.
NetNamespace::NetNamespace(NetNamespace&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

NetNamespace& NetNamespace::operator=(NetNamespace&& other) noexcept {
  if (this != &other) {
    // The namespace held so far is deleted before another's is taken over.
    destroy();
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

void NetNamespace::destroy() noexcept {
  if (name_.empty()) return;
  // Processes still inside would keep the namespace alive: end them first.
  auto pids = run_command({"ip", "netns", "pids", name_});
  if (pids.ok()) {
    std::istringstream in(pids.output);
    // Skips pid 1 and this process; SIGKILL cannot be caught, so each other process ends.
    for (long pid; in >> pid;)
      if (pid > 1 && pid != ::getpid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  (void)run_command({"ip", "netns", "del", name_});
  // Clearing the name makes a second destroy a no-op.
  name_.clear();
}

std::vector<std::string> NetNamespace::wrap(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

CommandResult NetNamespace::exec(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  return run_command(wrap(argv), timeout);
}

Status NetNamespace::must(const std::vector<std::string>& argv) const { return check_ip(wrap(argv)); }

Result<VethPair> VethPair::create(const NetNamespace& a, std::string_view cidr_a, const NetNamespace& b,
                                  std::string_view cidr_b) {
  // Both ends share "qv<pid>x<n>" with a or b appended, e.g. "qv4242x7a", well within an interface
  // name's length.
  std::string base = unique_name("qv");
  std::string name_a = base + "a", name_b = base + "b";
  // Created inside a, the peer end moved straight into b: the host never sees it.
  if (auto st = a.must({"ip", "link", "add", name_a, "type", "veth", "peer", "name", name_b, "netns", b.name()}); !st)
    return std::move(st).error();
  // Built before addressing, so a failure below returns through its destructor, which deletes the
  // link.
  VethPair pair(a.name(), name_a, name_b);
  for (auto [ns, dev, cidr] : {std::tuple{&a, name_a, cidr_a}, std::tuple{&b, name_b, cidr_b}}) {
    if (auto st = ns->must({"ip", "addr", "add", std::string(cidr), "dev", dev}); !st) return std::move(st).error();
    if (auto st = ns->must({"ip", "link", "set", dev, "up"}); !st) return std::move(st).error();
  }
  return pair;
}

VethPair::VethPair(VethPair&& other) noexcept
    : ns_a_(std::move(other.ns_a_)), name_a_(std::move(other.name_a_)), name_b_(std::move(other.name_b_)) {
  // Only ns_a_ is cleared because the destructor checks only it.
  other.ns_a_.clear();
}

VethPair::~VethPair() {
  // Deleting one veth end removes its peer as well.
  if (!ns_a_.empty()) (void)run_command({"ip", "netns", "exec", ns_a_, "ip", "link", "del", name_a_});
}

Result<ScopedNetnsEntry> ScopedNetnsEntry::enter(const NetNamespace& ns) {
  // The thread's own entry, not the process's: setns moves only this thread, so home must be this
  // thread's namespace.
  std::string self = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/ns/net";
  int home = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0) return errno_error("open " + self);
  int target = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) {
    ::close(home);
    return errno_error("open " + ns.path());
  }
  int r = ::setns(target, CLONE_NEWNET);
  // close may overwrite errno, so setns's errno is saved for the error below.
  int saved = errno;
  ::close(target);
  if (r != 0) {
    ::close(home);
    errno = saved;
    return errno_error("setns " + ns.name());
  }
  // The home descriptor stays open so the destructor can return the thread to it.
  return ScopedNetnsEntry(home);
}

ScopedNetnsEntry::~ScopedNetnsEntry() {
  // A moved-from entry holds -1 and does nothing.
  if (home_fd_ < 0) return;
  (void)::setns(home_fd_, CLONE_NEWNET);
  ::close(home_fd_);
}

}  // namespace quillvane::testing
