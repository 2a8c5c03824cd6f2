// Smart routing: one direct route per China IPv4 block through the gateway
// that was in place before the tunnel, added and deleted by many routing-tool
// children in bounded batches; plus the crash-recovery files that let the app
// delete those routes when the engine died without its teardown.
#pragma once

#include "dns/dns.hpp"
#include "host/host_tools.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::engine::smart {

// At most this many routing-tool children run at once.
inline constexpr std::size_t kRouteBatch = 64;

// The IPv4 blocks of a payload list, in list order: every entry that holds a
// "/" and no ":".
std::vector<std::string> load_cn_cidrs(std::string_view payload_list);
// Those of the embedded CN CIDR list.
std::vector<std::string> load_cn_cidrs();

// Adds a route through `gateway` for every CIDR, in batches of kRouteBatch
// children awaited without blocking a thread; outcomes are ignored. Once
// `stop_requested` gives true it starts no further batch (and does not log
// the line that all routes are applied). Gives how many CIDRs, from the
// front of the list, had their batch run: all of them unless stopped.
asio::awaitable<std::size_t> apply_smart_routes(HostTools& tools, std::string gateway, std::vector<std::string> cidrs,
                                                const std::function<bool()>& stop_requested = {});
asio::awaitable<std::size_t> apply_smart_routes(HostTools& tools, std::string gateway);

// Where the crash-recovery files live: build::kRecoveryDir in production.
struct RecoveryFiles {
  std::string dir;
  std::string gateway_file() const;
  std::string cleanup_script() const;
};
RecoveryFiles default_recovery_files();

// Deletes the route of every CIDR in the same batches, then removes the
// cleanup script and the gateway file (already gone is fine).
asio::awaitable<void> remove_smart_routes(HostTools& tools, std::vector<std::string> cidrs, RecoveryFiles files);
asio::awaitable<void> remove_smart_routes(HostTools& tools);

// Removes the cleanup script, then the gateway file; failures are ignored.
void remove_recovery_files(const RecoveryFiles& files);

// The cleanup script: one background route deletion per CIDR, a "wait" after
// every kRouteBatch of them and one at the end.
std::string cleanup_script_text(const std::vector<std::string>& cidrs, std::string_view route_path);

// The lines that give the service of a DNS switch its old servers back
// ("Empty" when it had none) and flush the resolver caches, with the tools at
// `paths`; each value is one shell word.
std::string dns_restore_script_text(const DnsGuard& dns, const ToolPaths& paths);

// The script's last line: `rm_path` removes the script, then the gateway
// file (each path one shell word), so that it runs once, whoever runs it.
std::string self_removal_script_text(const RecoveryFiles& files, std::string_view rm_path);

// Writes the cleanup script anew with, after its route lines, the DNS lines
// of `dns`: after a crash the script then also gives the resolver back. A
// failure is the script's WARN line.
void write_cleanup_script(const std::vector<std::string>& cidrs, const DnsGuard& dns, const RecoveryFiles& files);

// Writes the gateway file and the cleanup script (each created anew, never
// through a link, root-owned, mode 0644) in a directory that only root may
// write; each failure is one WARN line. The script ends, here and above, with
// its self-removal line.
void write_crash_recovery(const std::string& gateway, const std::vector<std::string>& cidrs,
                          const RecoveryFiles& files);
void write_crash_recovery(const std::string& gateway);

}  // namespace quillvane::engine::smart
