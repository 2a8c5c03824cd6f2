// A private host for runs of the real engine binary. The test process moves
// into network and mount namespaces of its own, with a tmpfs over /run (the
// crash-recovery directory lives there) and its own /etc/resolv.conf; each
// test then gets an uplink to a fresh node namespace behind the default
// gateway 10.77.0.1, where the test node listens on 198.51.100.7:443. The
// Linux stand-ins of the macOS tools change this private host only.
#pragma once

#include <quillvane/core/result.hpp>

#include <optional>
#include <string>
#include <vector>

#include "quillvane/testing/netns.hpp"

namespace quillvane::engine::testing {

inline constexpr const char* kPsk = "00112233445566778899aabbccddeeff";
inline constexpr const char* kNodeAddr = "198.51.100.7:443";
inline constexpr const char* kNodeIp = "198.51.100.7";
inline constexpr const char* kGateway = "10.77.0.1";
// An address on the node's side only (its loopback): with the split routes in
// place it is reached through the tunnel.
inline constexpr const char* kFarIp = "192.0.2.1";
inline constexpr const char* kSni = "node.quillvane.test";
inline constexpr const char* kResolvConf =
    "# resolver of the private host\nsearch quillvane.test\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n";

// What the engine may change, as the host shows it.
struct HostState {
  std::string routes;                 // the IPv4 main table
  std::string resolv_conf;            // /etc/resolv.conf, byte for byte
  std::vector<std::string> recovery;  // files in the crash-recovery directory but the lock and its holder
  friend bool operator==(const HostState&, const HostState&) = default;
};

std::ostream& operator<<(std::ostream& out, const HostState& state);

class PrivateEngineHost {
 public:
  // Moves the process into its private namespaces (first call only); why it
  // cannot, or nothing. Call it before anything else, in SetUp.
  static std::optional<std::string> enter();

  // A fresh uplink and node namespace, resolv.conf and the recovery
  // directory reset, and the test node started with `node_args` added.
  static Result<PrivateEngineHost> create(const std::vector<std::string>& node_args = {});

  PrivateEngineHost(PrivateEngineHost&&) = default;
  ~PrivateEngineHost();

  // The private host's end of the uplink: its network service for the stand-ins.
  const std::string& uplink() const { return uplink_; }
  HostState state() const;
  std::string node_output() const { return node_ ? node_->output() : std::string(); }
  // The namespace behind the uplink, where the test node runs.
  const quillvane::testing::NetNamespace& node_namespace() const { return node_ns_; }
  // Ends the test node at once: the kernel closes its connections.
  void kill_node();

  // The engine against the node, the key in the environment, plus `flags`.
  Result<quillvane::testing::BackgroundProcess> start_engine(const std::vector<std::string>& flags) const;
  // Its command line and the variables start_engine adds to the environment.
  static std::vector<std::string> engine_argv(const std::vector<std::string>& flags);
  static std::vector<std::string> engine_env();
  // The same with `launcher` (a program and its arguments, ending in an
  // engine program) in place of the build's engine.
  Result<quillvane::testing::BackgroundProcess> start_engine_with(const std::vector<std::string>& launcher,
                                                                  const std::vector<std::string>& flags) const;

 private:
  PrivateEngineHost(quillvane::testing::NetNamespace node_ns, std::string uplink)
      : node_ns_(std::move(node_ns)), uplink_(std::move(uplink)) {}
  quillvane::testing::NetNamespace node_ns_;
  std::string uplink_;
  std::optional<quillvane::testing::BackgroundProcess> node_;
};

// True once `pid` catches `sig` (its bit in SigCgt of /proc/PID/status).
// The engine's handlers come only with its host set-up, and a signal before
// them ends it on the spot, so tests wait for them before signalling.
bool catches(pid_t pid, int sig);

// Runs `ip` in the private host; its output.
std::string ip(const std::vector<std::string>& args);

// The engine's own log lines in order: the message, with "WARN " in front of
// warnings. Lines of the tools it runs and the fatal report are left out.
std::vector<std::string> engine_lines(const std::string& output);

}  // namespace quillvane::engine::testing
