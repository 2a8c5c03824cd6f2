// GCC 12 at -O2 takes the coroutine frames that Asio allocates and frees
// through its own pair of operators for a "mismatched" delete. Silenced for
// this file only, before any header is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "host/host_changes.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/blocking.hpp"
#include "dns/dns_proxy.hpp"
#include "log/logging.hpp"
#include "host/routes.hpp"

namespace quillvane::engine {
namespace {

using namespace std::chrono_literals;

// The DNS proxy gets this long to bind its port before the system DNS points
// at it.
constexpr auto kProxySettleTime = 100ms;
// Pause between the DNS switch and the CN routes.
constexpr auto kBeforeCnRoutes = 500ms;

// The resolvers each mode points the system at, and the label its log line uses.
const std::vector<std::string> kSafeDnsServers = {"8.8.8.8", "1.1.1.1"};
constexpr const char* kSafeDnsLabel = "8.8.8.8 / 1.1.1.1";
const std::vector<std::string> kSmartDnsServers = {"127.0.0.1"};
constexpr const char* kSmartDnsLabel = "127.0.0.1 (本地代理)";

asio::awaitable<void> sleep_for(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Crash-recovery files first in smart mode, then the mode line.
void announce_mode(Mode mode, const std::string& gateway, HostSeams& seams) {
  if (mode == Mode::Smart) {
    smart::write_crash_recovery(gateway, seams.cn_cidrs(), seams.recovery_files);
    log::info(log::target::kMain, "智能模式：CN 流量直连，境外流量通过 VPN");
  } else {
    log::info(log::target::kMain, "安全模式：所有 IPv4 流量通过 VPN");
  }
}

// The system DNS switch. A failure leaves DNS alone for the whole run,
// teardown included.
asio::awaitable<std::optional<DnsGuard>> switch_dns(Mode mode, HostSeams& seams) {
  const bool smart = mode == Mode::Smart;
  auto apply = [&tools = seams.tools, smart] {
    return DnsGuard::apply_with_servers(tools, smart ? kSmartDnsServers : kSafeDnsServers,
                                        smart ? kSmartDnsLabel : kSafeDnsLabel);
  };
  auto guard = co_await run_blocking(seams.blocking, std::move(apply));
  if (!guard) {
    log::warn(log::target::kMain, "DNS 自动配置失败，请手动将 DNS 设为 8.8.8.8: {}", guard.error().message());
    co_return std::nullopt;
  }
  co_return std::move(*guard);
}

}  // namespace

HostSeams system_host_seams(HostTools& tools, asio::any_io_executor io, asio::any_io_executor blocking) {
  return HostSeams{
      tools,
      std::move(blocking),
      smart::default_recovery_files(),
      [] { return smart::load_cn_cidrs(); },
      [] { return std::make_shared<const DomainRules>(DomainRules::load()); },
      [io = std::move(io)](std::shared_ptr<const DomainRules> rules) {
        // Its end (a port already taken, say) is nobody's business: the
        // engine runs on, and queries to 127.0.0.1 go unanswered.
        asio::co_spawn(io, dns_proxy::run(std::move(rules)), asio::detached);
      },
  };
}

asio::awaitable<Result<HostChanges>> set_up_host(Mode mode, std::string server_ip, std::string interface_name,
                                                 HostSeams& seams, const StartUpHooks& hooks) {
  HostChanges changes{mode, std::move(server_ip), std::move(interface_name), std::nullopt, std::nullopt, false, 0};
  if (mode == Mode::TunnelOnly) co_return changes;
  // Each step runs to its end; a stop skips those after it.
  const auto stopped = [&] { return hooks.stop_requested && hooks.stop_requested(); };

  // The default gateway before the tunnel takes over.
  auto read_gateway = [&tools = seams.tools] { return routes::get_default_gateway(tools); };
  auto gateway = co_await run_blocking(seams.blocking, std::move(read_gateway));
  if (!gateway) co_return std::move(gateway).error().context("获取默认网关失败");
  if (stopped()) co_return changes;

  // Logs the gateway line, then adds the three routes, as one step: the
  // teardown deletes all three.
  auto add_routes = [&] {
    return routes::add_tunnel_routes(seams.tools, changes.server_ip, *gateway, changes.interface_name);
  };
  if (auto added = co_await run_blocking(seams.blocking, std::move(add_routes)); !added) {
    co_return std::move(added).error();
  }
  changes.gateway = *gateway;
  if (stopped()) co_return changes;
  // The host's traffic goes into the tunnel from now on: the relay must
  // carry it through the rest of the set-up.
  if (hooks.start_relay) hooks.start_relay();

  announce_mode(mode, *gateway, seams);
  changes.smart_routes = mode == Mode::Smart;
  if (stopped()) co_return changes;

  // The DNS proxy must listen before the system DNS points at it.
  if (mode == Mode::Smart) {
    seams.start_dns_proxy(seams.load_rules());
    co_await sleep_for(kProxySettleTime);
    if (stopped()) co_return changes;
  }

  changes.dns = co_await switch_dns(mode, seams);
  // From now on a crash leaves the resolver at the proxy: the cleanup script
  // puts it back too.
  if (mode == Mode::Smart && changes.dns) {
    smart::write_cleanup_script(seams.cn_cidrs(), *changes.dns, seams.recovery_files);
  }
  if (mode != Mode::Smart || stopped()) co_return changes;

  // The tunnel-up line waits for every CN route task; a stop comes between
  // two batches.
  co_await sleep_for(kBeforeCnRoutes);
  if (stopped()) co_return changes;
  changes.cn_routes_added =
      co_await smart::apply_smart_routes(seams.tools, *gateway, seams.cn_cidrs(), hooks.stop_requested);
  co_return changes;
}

asio::awaitable<void> tear_down_host(HostChanges changes, HostSeams& seams) {
  if (changes.dns) {
    auto restore = [&] { std::move(*changes.dns).restore(seams.tools); };
    co_await run_blocking(seams.blocking, std::move(restore));
  }
  // Tunnel-only mode has no routes to undo and says nothing.
  if (!changes.gateway) co_return;
  if (changes.smart_routes) {
    // Only those of the batches that ran: after an early stop the others
    // were never added.
    auto added = seams.cn_cidrs();
    added.resize(std::min(added.size(), changes.cn_routes_added));
    co_await smart::remove_smart_routes(seams.tools, std::move(added), seams.recovery_files);
  }
  auto delete_routes = [&] { routes::delete_tunnel_routes(seams.tools, changes.server_ip, changes.interface_name); };
  co_await run_blocking(seams.blocking, std::move(delete_routes));
}

}  // namespace quillvane::engine
