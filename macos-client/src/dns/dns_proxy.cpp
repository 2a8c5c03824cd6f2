#include "dns/dns_proxy.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "log/escaped_text.hpp"
#include "log/logging.hpp"

namespace quillvane::engine::dns_proxy {

namespace {

using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// "1.2.3.4:53" or "[::1]:53"; literals only, no name lookup.
Result<udp::endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error(fmt::format("地址缺少端口: {}", text));
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (perr != std::errc{} || end != port_text.data() + port_text.size()) {
    return Error(fmt::format("地址端口无效: {}", text));
  }
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return Error(fmt::format("地址无效: {}", text));
  return udp::endpoint(address, port);
}

// What the listener and its query tasks share. The socket's executor is the
// proxy's one strand, on which the listener and every query task run: tasks
// interleave at their waits but never run in parallel, so the shared socket
// is never used from two threads at once, and a query costs no hand-over
// between worker threads (on a many-threaded runtime those wake-ups, not the
// forwarding, would dominate the cost of a query).
struct Listener {
  udp::socket socket;
  std::shared_ptr<const DomainRules> rules;
  Endpoints endpoints;
  std::size_t max_pending = kMaxPendingQueries;
  std::size_t pending = 0;  // query tasks running; touched on the strand only
  bool dropping = false;    // at the bound since the last warning
};

// kMaxPendingQueries, or half the descriptor limit when that is lower.
std::size_t pending_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxPendingQueries;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 1, kMaxPendingQueries);
}

// Ends the count of a query task, which the listener starts before it
// spawns the task (so a burst cannot spawn more before the first one runs).
class PendingQuery {
 public:
  explicit PendingQuery(Listener& l) : l_(l) {}
  ~PendingQuery() { --l_.pending; }
  PendingQuery(const PendingQuery&) = delete;
  PendingQuery& operator=(const PendingQuery&) = delete;

 private:
  Listener& l_;
};

// The upstream for a name: proxy list first, then direct list, else proxy.
std::string_view choose_upstream(const std::string& name, const Listener& l) {
  const DomainRules& r = *l.rules;
  if (DomainRules::matches(name, r.proxy_suffix, r.proxy_exact)) {
    log::debug(log::target::kDnsProxy, "DNS proxy:  {}", escaped_text::name(name));
    return l.endpoints.proxy_upstream;
  }
  if (DomainRules::matches(name, r.direct_suffix, r.direct_exact)) {
    log::debug(log::target::kDnsProxy, "DNS direct: {}", escaped_text::name(name));
    return l.endpoints.direct_upstream;
  }
  log::debug(log::target::kDnsProxy, "DNS proxy:  {}", escaped_text::name(name));
  return l.endpoints.proxy_upstream;
}

asio::awaitable<void> query_task(std::vector<std::uint8_t> query, udp::endpoint client, std::shared_ptr<Listener> l) {
  const PendingQuery counted(*l);
  const std::string name = parse_query_domain(query).value_or(std::string{});
  const std::string_view upstream = choose_upstream(name, *l);
  auto reply = co_await forward_query(query, upstream);
  if (!reply) {
    log::warn(log::target::kDnsProxy, "DNS 转发失败（{} → {}）: {}", escaped_text::name(name), upstream,
              reply.error().message());
    co_return;
  }
  // A failed send is ignored: the client's own time-out applies.
  co_await l->socket.async_send_to(asio::buffer(*reply), client, kNoThrow);
}

asio::awaitable<Status> listen_loop(std::shared_ptr<Listener> l) {
  for (;;) {
    std::vector<std::uint8_t> query(kMaxQueryLength);
    udp::endpoint client;
    // A longer datagram is cut to the buffer by the receive.
    auto [ec, n] = co_await l->socket.async_receive_from(asio::buffer(query), client, kNoThrow);
    if (ec) co_return Error(ec);
    query.resize(n);
    if (l->pending >= l->max_pending) {
      // One line per overload, not one per dropped datagram.
      if (!l->dropping) {
        log::warn(log::target::kDnsProxy, "DNS 代理待答查询已达上限 {}，丢弃新查询", l->max_pending);
        l->dropping = true;
      }
      continue;
    }
    // A new warning only after the backlog has come well down again.
    if (l->pending < l->max_pending / 2) l->dropping = false;
    ++l->pending;
    asio::co_spawn(l->socket.get_executor(), query_task(std::move(query), client, l), asio::detached);
  }
}

}  // namespace

asio::awaitable<Status> run(std::shared_ptr<const DomainRules> rules, Endpoints endpoints) {
  auto executor = co_await asio::this_coro::executor;
  auto local = parse_endpoint(endpoints.listen);
  if (!local) co_return Error(fmt::format("绑定 {} 失败（需要 root）: {}", endpoints.listen, local.error().message()));

  auto l = std::make_shared<Listener>(
      Listener{udp::socket(asio::make_strand(executor)), std::move(rules), std::move(endpoints), pending_bound()});
  std::error_code ec;
  l->socket.open(local->protocol(), ec);
  if (!ec) l->socket.bind(*local, ec);
  if (ec) co_return Error(fmt::format("绑定 {} 失败（需要 root）: {}", l->endpoints.listen, ec.message()));
  log::info(log::target::kDnsProxy, "本地 DNS 代理已启动（{}）", l->endpoints.listen);

  co_return co_await asio::co_spawn(l->socket.get_executor(), listen_loop(l), asio::use_awaitable);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> forward_query(std::span<const std::uint8_t> query,
                                                                std::string_view upstream,
                                                                std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto remote = parse_endpoint(upstream);
  if (!remote) co_return std::move(remote).error();

  // A fresh socket per query on a system-chosen port; connecting it makes
  // the system deliver only datagrams from the upstream.
  const udp::endpoint any = remote->address().is_v4() ? udp::endpoint(udp::v4(), 0) : udp::endpoint(udp::v6(), 0);
  udp::socket socket(executor);
  std::error_code ec;
  socket.open(any.protocol(), ec);
  if (!ec) socket.bind(any, ec);
  if (!ec) socket.connect(*remote, ec);
  if (ec) co_return Error(ec);

  auto [send_ec, sent] = co_await socket.async_send(asio::buffer(query.data(), query.size()), kNoThrow);
  if (send_ec) co_return Error(send_ec);

  std::vector<std::uint8_t> reply(kMaxReplyLength);
  asio::steady_timer timer(executor, timeout);
  auto outcome = co_await (socket.async_receive(asio::buffer(reply), kNoThrow) || timer.async_wait(kNoThrow));
  if (outcome.index() == 1) co_return Error("DNS 超时");
  auto [recv_ec, received] = std::get<0>(outcome);
  if (recv_ec) co_return Error(recv_ec);
  reply.resize(received);
  co_return reply;
}

}  // namespace quillvane::engine::dns_proxy
