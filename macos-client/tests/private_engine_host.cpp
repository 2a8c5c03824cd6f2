/*
 * Builds the private host that engine tests run in. The first call to enter sets up the process's
 * own namespaces, a tmpfs over /run and a bound /etc/resolv.conf; this set-up is done once per
 * process. create then adds, per test, a veth uplink into a fresh node namespace and resets
 * resolv.conf and the recovery directory before starting the test node. state snapshots routes,
 * resolv.conf and recovery files for comparison, and the destructor removes the uplink. Free
 * helpers read a process's caught-signal mask and reduce engine output to its own log messages.
 */
#include "private_engine_host.hpp"

#include <quillvane/build_config.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "quillvane/testing/private_host.hpp"

namespace quillvane::engine::testing {
namespace {

namespace fs = std::filesystem;
using quillvane::testing::BackgroundProcess;
using quillvane::testing::NetNamespace;

// Lives on the private tmpfs over /run: nothing of it reaches the host's disk.
constexpr const char* kResolvFile = "/run/qv-private-resolv.conf";

// For a file that cannot be opened the stream inserts nothing, so the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order matters: the tmpfs must be over /run before the resolver file is written, or the file
// would land on the host's /run. The bind over /etc/resolv.conf needs that file to exist. The
// first failing step returns its reason, and the later steps are skipped.
std::optional<std::string> make_private_host() {
  if (auto why = quillvane::testing::enter_private_host()) return why;
  if (auto why = quillvane::testing::tmpfs_at("/run")) return why;
  // The temporary stream is flushed and closed at the end of this statement, before the bind uses
  // the file.
  std::ofstream(kResolvFile, std::ios::binary) << kResolvConf;
  if (auto why = quillvane::testing::bind_over(kResolvFile, "/etc/resolv.conf")) return why;
  if (auto up = quillvane::testing::run_command({"ip", "link", "set", "lo", "up"}); !up.ok()) return up.output;
  return std::nullopt;
}

// Prefixes "ip"; a failure carries the command's output as the error message.
Status must(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = quillvane::testing::run_command(argv);
  if (!ran.ok()) return Error("ip command failed: " + ran.output);
  return {};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HostState& state) {
  out << "routes:\n" << state.routes << "resolv.conf:\n" << state.resolv_conf << "recovery files:";
  for (const auto& name : state.recovery) out << ' ' << name;
  return out << '\n';
}

// The function-local static runs make_private_host once per process; every later call returns the
// same result, a failure included.
std::optional<std::string> PrivateEngineHost::enter() {
  static const std::optional<std::string> why = make_private_host();
  return why;
}

Result<PrivateEngineHost> PrivateEngineHost::create(const std::vector<std::string>& node_args) {
  if (auto why = enter()) return Error(*why);
  auto ns = NetNamespace::create("nd");
  if (!ns) return std::move(ns).error();
  // The host exists before the ip steps run, so an early return destroys it and its destructor
  // deletes the uplink that was already made.
  PrivateEngineHost host(std::move(*ns), quillvane::testing::unique_name("qvu"));
  const std::string peer = quillvane::testing::unique_name("qvd");
  // The link must exist before it gets addresses. The node and far addresses sit on the node's
  // loopback, reached over the uplink through the default route. "route replace" overwrites any
  // default route already in place instead of failing on it.
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"link", "add", host.uplink_, "type", "veth", "peer", "name", peer, "netns", host.node_ns_.name()},
           {"addr", "add", "10.77.0.2/24", "dev", host.uplink_},
           {"link", "set", host.uplink_, "up"},
           {"-n", host.node_ns_.name(), "addr", "add", "10.77.0.1/24", "dev", peer},
           {"-n", host.node_ns_.name(), "link", "set", peer, "up"},
           {"-n", host.node_ns_.name(), "addr", "add", std::string(kNodeIp) + "/32", "dev", "lo"},
           {"-n", host.node_ns_.name(), "addr", "add", std::string(kFarIp) + "/32", "dev", "lo"},
           {"route", "replace", "default", "via", kGateway},
       }) {
    if (auto done = must(step); !done) return std::move(done).error();
  }
  // Written through the bind mount, this undoes any change an earlier test left in the resolver
  // file.
  std::ofstream("/etc/resolv.conf", std::ios::binary | std::ios::trunc) << kResolvConf;
  std::error_code ec;
  // The error_code overload treats a missing directory as nothing to remove instead of throwing.
  fs::remove_all(build::kRecoveryDir, ec);

  // node_args come after the fixed options, so they add to the node's command line.
  std::vector<std::string> argv{QV_TESTNODE_BIN, "--listen", kNodeAddr, "--psk", kPsk};
  argv.insert(argv.end(), node_args.begin(), node_args.end());
  auto node = BackgroundProcess::start(argv, &host.node_ns_);
  if (!node) return std::move(node).error();
  host.node_.emplace(std::move(*node));
  if (!host.node_->wait_for_output("listening on ", std::chrono::seconds(10))) {
    return Error("the test node did not start: " + host.node_->output());
  }
  return host;
}

PrivateEngineHost::~PrivateEngineHost() {
  node_.reset();
  // At once, not when the kernel gets round to dismantling the node
  // namespace: the next test's uplink takes over the default route.
  if (!uplink_.empty()) quillvane::testing::run_command({"ip", "link", "del", uplink_});
}

void PrivateEngineHost::kill_node() {
  if (node_) node_->stop(SIGKILL);
}

HostState PrivateEngineHost::state() const {
  // The error_code overload of directory_iterator yields no entries when the recovery directory is
  // missing.
  HostState state{ip({"-4", "route", "show", "table", "main"}), read_file("/etc/resolv.conf"), {}};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(build::kRecoveryDir, ec)) {
    // The engines' shared lock and the file naming its holder: both go with
    // the holder, and are left behind only by one that was killed (the lock
    // empty and held by nobody, the file naming a process that has ended).
    if (entry.path().filename() == "engine.lock" || entry.path().filename() == "engine.pid") continue;
    state.recovery.push_back(entry.path().filename().string());
  }
  // Sorted, so that comparing two states does not depend on directory order.
  std::sort(state.recovery.begin(), state.recovery.end());
  return state;
}

Result<BackgroundProcess> PrivateEngineHost::start_engine(const std::vector<std::string>& flags) const {
  return BackgroundProcess::start(engine_argv(flags), nullptr, engine_env());
}

Result<BackgroundProcess> PrivateEngineHost::start_engine_with(const std::vector<std::string>& launcher,
                                                               const std::vector<std::string>& flags) const {
  std::vector<std::string> argv = launcher;
  const auto engine = engine_argv(flags);
  // The first element, the build's engine path, is dropped because the launcher already ends in an
  // engine program. With launcher {"prog", "a"} and flags {"--x"}, the command line becomes prog a
  // --server-addr ... --sni ... --x.
  argv.insert(argv.end(), engine.begin() + 1, engine.end());
  return BackgroundProcess::start(argv, nullptr, engine_env());
}

std::vector<std::string> PrivateEngineHost::engine_argv(const std::vector<std::string>& flags) {
  std::vector<std::string> argv{QV_ENGINE_BIN, "--server-addr", kNodeAddr, "--sni", kSni};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return argv;
}

std::vector<std::string> PrivateEngineHost::engine_env() {
  // The key reaches the engine only through the environment, never through its arguments.
  return {"NO_COLOR=1", "QUILLVANE_LOG=info", std::string("BRINDLECAP_PSK=") + kPsk};
}

// SigCgt is a hex mask with bit sig-1 set when the signal is caught; for SIGTERM (15) that is bit
// 14, value 0x4000. stoull skips the tab after the colon. A status that cannot be read, as for an
// ended process, gives false.
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const auto mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1U;
  }
  return false;
}

std::string ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Returns the output even when ip fails, so callers see the error text in its place.
  return quillvane::testing::run_command(argv).output;
}

std::vector<std::string> engine_lines(const std::string& output) {
  // "2026-12-13T09:20:00.123456Z  INFO quillvane_macos::dns: message"
  constexpr std::size_t kStampLength = 27;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    // Lines too short for the stamp, or without 'T' and 'Z' where the stamp puts them, are
    // skipped, and with them the lines of tools the engine runs.
    if (text.size() <= kStampLength || text[10] != 'T' || text[kStampLength - 1] != 'Z') continue;
    const std::string_view rest = std::string_view(text).substr(kStampLength);
    const bool warn = rest.starts_with("  WARN ");
    if (!warn && !rest.starts_with("  INFO ")) continue;
    // Both level fields, "  INFO " and "  WARN ", are seven characters, so event starts at the
    // target.
    const std::string_view event = rest.substr(7);
    const auto colon = event.find(": ");
    if (colon == std::string_view::npos || !event.starts_with("quillvane_macos")) continue;
    // The target and ": " are cut away. For the example line above the result is "message"; at
    // WARN level it would be "WARN message".
    lines.push_back((warn ? "WARN " : "") + std::string(event.substr(colon + 2)));
  }
  return lines;
}

}  // namespace quillvane::engine::testing
