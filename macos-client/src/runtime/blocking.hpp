// Running blocking work (a child process, a host-name lookup) off the I/O
// threads: the calling coroutine waits without holding a thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace quillvane::engine {

// Runs `work()` on `pool` (Runtime::blocking_pool() in the engine; tests
// may pass any executor) and resumes the caller with its result.
//
// The work and its result stay in this coroutine's frame and the spawned
// coroutine holds only pointers to them: GCC 12 destroys the non-trivial
// captures of a co_spawned lambda twice (a string captured by the work was
// freed twice), while trivially destructible captures are safe.
template <typename Executor, typename Work>
auto run_blocking(Executor pool, Work work) -> asio::awaitable<std::invoke_result_t<Work&>> {
  using R = std::invoke_result_t<Work&>;
  Work* job = &work;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        pool, [job]() -> asio::awaitable<void> { (*job)(); co_return; }, asio::use_awaitable);
  } else {
    // Wrapped so results that cannot be default-constructed (Result<T>) travel too.
    std::optional<R> result;
    auto* out = &result;
    co_await asio::co_spawn(
        pool, [job, out]() -> asio::awaitable<void> { out->emplace((*job)()); co_return; }, asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace quillvane::engine
