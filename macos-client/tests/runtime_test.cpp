/*
 * Covers the worker-thread count taken from an optional variable value, and a Runtime that runs
 * asio coroutines on its workers and the thread calling run_until_stopped until a task calls
 * stop(). It also covers run_blocking, which moves work to a separate pool and hands its Result
 * back to the awaiting coroutine. Further tests check that pending tasks are dropped when the
 * runtime is destroyed, that the main body runs through a runtime, and that TLS providers are
 * selected by name. Each runtime test makes its own Runtime, spawns onto io() and blocks in
 * run_until_stopped.
 */
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "runtime/blocking.hpp"
#include "startup/main_body.hpp"
#include "tls/tls_provider.hpp"

namespace quillvane::engine {
namespace {

// With no value, the count defaults to between 1 and kMaxWorkerThreads. A large number such as
// 3000 is clamped to the cap rather than rejected. Zero, empty text, signs, trailing blanks,
// letters, decimals, 2^64 and a lone non-ASCII byte are all rejected, and every error names
// QUILLVANE_WORKER_THREADS.
TEST(WorkerCount, FromVariable) {
  EXPECT_GE(*worker_count(std::nullopt), 1u);
  EXPECT_EQ(*worker_count("3"), 3u);
  EXPECT_EQ(*worker_count("3000"), kMaxWorkerThreads);
  EXPECT_LE(*worker_count(std::nullopt), kMaxWorkerThreads);
  for (const std::string bad : {"0", "", "-1", "+2", "2 ", "x", "1.5", "18446744073709551616", "\xfe"}) {
    auto count = worker_count(bad);
    ASSERT_FALSE(count.ok()) << bad;
    EXPECT_NE(count.error().message().find("QUILLVANE_WORKER_THREADS"), std::string::npos);
  }
}

// Each of 200 coroutines waits 1 ms, records the thread that resumed it, and the last one to
// finish stops the runtime. left is atomic and seen is locked because several threads touch them.
// At most 4 thread ids can appear: the 3 workers plus the caller.
TEST(Runtime, TasksRunOnTheWorkersAndTheMainThread) {
  auto rt = Runtime::create(3, 2);
  ASSERT_TRUE(rt.ok());
  Runtime& runtime = **rt;
  EXPECT_EQ(runtime.worker_threads(), 3u);

  std::mutex mu;
  std::set<std::thread::id> seen;
  std::atomic<int> left = 200;
  for (int i = 0; i < 200; ++i) {
    asio::co_spawn(
        runtime.io(),
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
          co_await timer.async_wait(asio::use_awaitable);
          {
            std::lock_guard lock(mu);
            seen.insert(std::this_thread::get_id());
          }
          if (--left == 0) runtime.stop();
        },
        asio::detached);
  }
  runtime.run_until_stopped();
  EXPECT_EQ(left, 0);
  EXPECT_GE(seen.size(), 1u);
  EXPECT_LE(seen.size(), 4u);
}

// The blocking work must run on a thread other than the coroutine's. Its failed Result, with its
// context chain, reaches the coroutine intact. The second call shows that a callable returning
// void is accepted too.
TEST(Runtime, BlockingWorkRunsOffTheIoThreadsAndReturnsItsResult) {
  auto rt = Runtime::create(1, 2);
  ASSERT_TRUE(rt.ok());
  Runtime& runtime = **rt;
  std::optional<Result<int>> result;
  std::thread::id io_thread, work_thread;
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        result.emplace(co_await run_blocking(runtime.blocking_pool().get_executor(), [&]() -> Result<int> {
          work_thread = std::this_thread::get_id();
          return Error("no such host").context("解析服务端地址失败");
        }));
        co_await run_blocking(runtime.blocking_pool().get_executor(), [] {});
        runtime.stop();
      },
      asio::detached);
  runtime.run_until_stopped();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().chain(), (std::vector<std::string>{"解析服务端地址失败", "no such host"}));
  EXPECT_NE(io_thread, work_thread);
}

// Tasks still waiting when the runtime goes are dropped, not run.
TEST(Runtime, ReleaseDropsPendingTasks) {
  std::atomic<bool> ran = false;
  {
    // The runtime is never run and is destroyed at the end of the block while the one-hour timer
    // is still pending.
    auto rt = Runtime::create(2, 1);
    ASSERT_TRUE(rt.ok());
    asio::co_spawn(
        (*rt)->io(),
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
          co_await timer.async_wait(asio::use_awaitable);
          ran = true;
        },
        asio::detached);
  }
  EXPECT_FALSE(ran);
}

TEST(MainBody, HelpAndStartUpThroughTheRuntime) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "NO_COLOR") return "1";
    return std::nullopt;
  };
  {
    auto rt = Runtime::create(2, 1);
    ASSERT_TRUE(rt.ok());
    Outcome outcome = run_main_body(**rt, {"quillvane-macos", "--help"}, env);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(outcome));
    EXPECT_EQ(std::get<CommandLineExit>(outcome).status, 0);
  }
  {
    auto rt = Runtime::create(2, 1);
    ASSERT_TRUE(rt.ok());
    // The start-up runs on to the node: a loopback port where nothing listens.
    Outcome outcome = run_main_body(**rt, {"quillvane-macos", "--psk", "00", "--server-addr", "127.0.0.1:1"}, env);
    ASSERT_TRUE(std::holds_alternative<Status>(outcome));
    ASSERT_FALSE(std::get<Status>(outcome).ok());
    EXPECT_EQ(std::get<Status>(outcome).error().message(), "TCP 连接失败: 127.0.0.1:1");
  }
}

// No name selects the default provider. An unknown name fails, and the message quotes that name.
TEST(TlsProvider, DefaultIsSelectedAndAnUnknownOneIsNamed) {
  EXPECT_TRUE(select_tls_provider().ok());
  auto missing = select_tls_provider("no-such-provider");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("\"no-such-provider\""), std::string::npos);
}

}  // namespace
}  // namespace quillvane::engine
