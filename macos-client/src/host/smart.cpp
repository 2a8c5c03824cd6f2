/*
 * Adds and deletes one route per CN IPv4 block by launching route children in batches of
 * kRouteBatch, with each batch awaited in a coroutine. load_cn_cidrs picks the IPv4 entries out of
 * a payload list. run_in_batches walks the list front to back, hands each slice to
 * async_route_batch, and gives how many CIDRs were covered. A non-null gateway means add and a
 * null one means delete. remove_smart_routes deletes every route before it removes the recovery
 * files.
 */
#include "host/smart.hpp"

#include "lists/embedded_lists.hpp"
#include "log/logging.hpp"
#include "lists/payload_list.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <span>
#include <utility>

namespace quillvane::engine::smart {
namespace {

// Starts one route child per CIDR ("add -net CIDR GATEWAY" or, without a
// gateway, "delete -net CIDR") and completes once every one of them has
// ended, whatever the outcomes. Children report on the tools' executor,
// possibly from several threads, hence the atomic count.
template <typename Token>
auto async_route_batch(HostTools& tools, std::span<const std::string> cidrs, const std::string* gateway,
                       Token&& token) {
  // The signature is void() because the outcome of each child is ignored.
  return asio::async_initiate<Token, void()>(
      [&tools, cidrs, gateway](auto handler) {
        using Handler = decltype(handler);
        struct Pending {
          Pending(std::size_t count, Handler h) : left(count), handler(std::move(h)) {}
          std::atomic<std::size_t> left;
          Handler handler;
        };
        // Each child callback holds the shared_ptr, so the count and the handler live until the
        // last child ends. An empty span would start no child, and then nothing would post the
        // handler; run_in_batches never passes an empty one.
        auto pending = std::make_shared<Pending>(cidrs.size(), std::move(handler));
        for (const auto& cidr : cidrs) {
          // The gateway pointer alone chooses between the add form and the delete form.
          std::vector<std::string> args = gateway ? std::vector<std::string>{"add", "-net", cidr, *gateway}
                                                  : std::vector<std::string>{"delete", "-net", cidr};
          tools.spawn_discarded(Tool::Route, std::move(args), [pending](Result<ToolExit>) {
            // fetch_sub returns the old value, so only the child that sees 1 is the last one. It
            // alone posts the handler to the handler's executor, instead of calling it inside the
            // child callback.
            if (pending->left.fetch_sub(1) == 1) asio::post(std::move(pending->handler));
          });
        }
      },
      token);
}

// How many CIDRs, from the front, had their batch run: fewer than all when
// `stop_requested` ended it before the last batch.
asio::awaitable<std::size_t> run_in_batches(HostTools& tools, const std::vector<std::string>& cidrs,
                                            const std::string* gateway,
                                            const std::function<bool()>& stop_requested = {}) {
  const std::span<const std::string> all(cidrs);
  std::size_t done = 0;
  while (done < all.size()) {
    // Stopping is checked only between batches, so a batch that has started runs to its end.
    if (stop_requested && stop_requested()) break;
    // For example, 150 CIDRs run as batches of 64, 64 and 22.
    const auto batch = all.subspan(done, std::min(kRouteBatch, all.size() - done));
    co_await async_route_batch(tools, batch, gateway, asio::use_awaitable);
    done += batch.size();
  }
  co_return done;
}

}  // namespace

std::vector<std::string> load_cn_cidrs(std::string_view payload_list) {
  std::vector<std::string> cidrs;
  // The line count is an upper bound on the entries, so one reserve is enough.
  cidrs.reserve(payload_list::line_count(payload_list));
  payload_list::for_each_entry(payload_list, [&](std::string_view entry) {
    if (entry.find('/') != std::string_view::npos && entry.find(':') == std::string_view::npos) {
      cidrs.emplace_back(entry);
    }
  });
  return cidrs;
}

std::vector<std::string> load_cn_cidrs() { return load_cn_cidrs(cn_cidr_list()); }

asio::awaitable<std::size_t> apply_smart_routes(HostTools& tools, std::string gateway, std::vector<std::string> cidrs,
                                                const std::function<bool()>& stop_requested) {
  log::info(log::target::kSmart, "智能路由：加载 {} 条 CN IPv4 CIDR，并发添加直连路由…", cidrs.size());
  // The gateway is passed by address; it lives in this coroutine frame through the whole await.
  const std::size_t added = co_await run_in_batches(tools, cidrs, &gateway, stop_requested);
  if (added == cidrs.size()) log::info(log::target::kSmart, "智能路由直连规则已应用（{} 条 CN 路由）", cidrs.size());
  co_return added;
}

asio::awaitable<std::size_t> apply_smart_routes(HostTools& tools, std::string gateway) {
  co_return co_await apply_smart_routes(tools, std::move(gateway), load_cn_cidrs());
}

asio::awaitable<void> remove_smart_routes(HostTools& tools, std::vector<std::string> cidrs, RecoveryFiles files) {
  log::info(log::target::kSmart, "智能路由清理：删除 {} 条 CN CIDR 路由…", cidrs.size());
  // No stop callback is given here, so every deletion batch runs before the files are removed.
  co_await run_in_batches(tools, cidrs, nullptr);
  remove_recovery_files(files);
  log::info(log::target::kSmart, "智能路由已清理");
}

asio::awaitable<void> remove_smart_routes(HostTools& tools) {
  co_await remove_smart_routes(tools, load_cn_cidrs(), default_recovery_files());
}

}  // namespace quillvane::engine::smart
