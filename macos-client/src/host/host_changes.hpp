// The changes a run makes to the host after the tunnel interface exists, and
// their undo: in safe and smart mode the server route and the split routes,
// the system DNS switch; in smart mode also the crash-recovery files, the
// local DNS proxy and the CN routes. Tunnel-only mode changes nothing.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <quillvane/core/result.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/dns.hpp"
#include "dns/dns_rules.hpp"
#include "host/host_tools.hpp"
#include "startup/mode.hpp"
#include "host/smart.hpp"

namespace quillvane::engine {

// What the teardown needs to know of the set-up.
struct HostChanges {
  Mode mode = Mode::TunnelOnly;
  std::string server_ip;
  std::string interface_name;
  std::optional<std::string> gateway;  // safe and smart mode: the routes were added
  std::optional<DnsGuard> dns;         // only when the DNS switch succeeded
  // Smart mode, from the crash-recovery files on: the teardown removes them
  // and the CN routes that were added.
  bool smart_routes = false;
  // How many CN routes, from the front of the list, were added (their
  // batches ran): all of them after a whole start-up.
  std::size_t cn_routes_added = 0;
};

// What the run hands the set-up besides the host.
struct StartUpHooks {
  // Asked between the set-up's steps: true once the run is to end (a signal
  // came, the relay ended), so that the rest of the set-up is skipped.
  std::function<bool()> stop_requested;
  // Called once, as soon as the server route and the split routes are in:
  // from then on the host's traffic, the DNS proxy's queries included, goes
  // into the tunnel, so the relay must run for the rest of the set-up.
  std::function<void()> start_relay;
};

// What the set-up and the teardown work through. The engine uses
// system_host_seams(); tests swap in fakes.
struct HostSeams {
  HostTools& tools;
  // Where the blocking tool runs go (the runtime's blocking pool).
  asio::any_io_executor blocking;
  smart::RecoveryFiles recovery_files;
  std::function<std::vector<std::string>()> cn_cidrs;
  std::function<std::shared_ptr<const DomainRules>()> load_rules;
  // Starts the local DNS proxy as a detached task; nobody looks at its end.
  std::function<void(std::shared_ptr<const DomainRules>)> start_dns_proxy;
};

// The embedded lists, the recovery directory of the build and the real DNS
// proxy, spawned on `io`.
HostSeams system_host_seams(HostTools& tools, asio::any_io_executor io, asio::any_io_executor blocking);

// The start-up's host changes, in order: gateway, server route and split
// routes (any failure ends the start-up, routes already added stay), the
// relay's start, recovery files and the mode line, rules and DNS proxy with
// its 100 ms wait, the DNS switch (a failure is a warning), the 500 ms wait
// and the CN routes. Once `stop_requested` gives true, the step under way
// ends (the CN routes after their batch) and the changes made so far are
// returned for the teardown.
asio::awaitable<Result<HostChanges>> set_up_host(Mode mode, std::string server_ip, std::string interface_name,
                                                 HostSeams& seams, const StartUpHooks& hooks = {});

// The teardown: DNS back when it was switched; then, when routes were
// added, the CN routes that were added and the recovery files (smart mode,
// once written) and the three routes, each failure a warning, ending with
// "路由已清理".
asio::awaitable<void> tear_down_host(HostChanges changes, HostSeams& seams);

}  // namespace quillvane::engine
