// The system DNS switch: points the network service behind the default
// interface at the engine's resolvers and puts its old servers back at
// teardown.
#pragma once

#include "host/host_tools.hpp"

#include <quillvane/core/result.hpp>

#include <string>
#include <vector>

namespace quillvane::engine {

// What was replaced, to put back. A plain value with no restore on
// destruction: the teardown calls restore() explicitly.
struct DnsGuard {
  std::string service;                // network service name, as networksetup lists it
  std::vector<std::string> previous;  // its DNS servers before; empty = automatic (DHCP)

  // Finds the service of the default interface, remembers its servers, sets
  // `servers`, flushes the resolver caches and logs the switch with `label`.
  static Result<DnsGuard> apply_with_servers(HostTools& tools, const std::vector<std::string>& servers,
                                             const std::string& label);

  // Puts the previous servers back ("Empty" when there were none), flushes the
  // caches and logs it; failures are logged, never returned.
  void restore(HostTools& tools) &&;
};

namespace dns {

// networksetup -setdnsservers SERVICE SERVER..., sharing the engine's output.
Status set_dns_servers(HostTools& tools, const std::string& service, const std::vector<std::string>& servers);

// dscacheutil -flushcache, then killall -HUP mDNSResponder; results ignored.
void flush_dns_cache(HostTools& tools);

}  // namespace dns
}  // namespace quillvane::engine
