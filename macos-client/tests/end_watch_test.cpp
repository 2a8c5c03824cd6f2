// The end of a run: the relay's end (also as a stop for the start-up),
// SIGTERM and Ctrl+C raised in this process, a signal before there is any
// relay, which of several ready events wins, and signals after the watch.
#include "startup/end_watch.hpp"

#include "log/logging.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>

namespace quillvane::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

asio::awaitable<void> sleep_for(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> forever() {
  for (;;) co_await sleep_for(1h);
}

// Runs `body` on a fresh io_context until it returns; the relay it was given
// may still be pending then, as in the engine.
EndCause run_watch(const std::function<asio::awaitable<EndCause>(EndWatch&)>& body) {
  asio::io_context io;
  std::optional<EndCause> cause;
  {
    EndWatch watch(io.get_executor());
    asio::co_spawn(io, body(watch), [&](std::exception_ptr e, EndCause c) {
      if (e) std::rethrow_exception(e);
      cause = c;
      io.stop();
    });
    io.run();
  }
  return cause.value();
}

TEST(EndWatch, RelayEndingEndsTheWaitWithoutALine) {
  log::ScopedCapture capture;
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    watch.spawn_relay(co_await asio::this_coro::executor, sleep_for(20ms));
    EXPECT_TRUE(watch.watch_sigterm());
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::RelayEnded);
  EXPECT_THAT(capture.messages(), IsEmpty());
}

// The relay ending is an end for the start-up too (whose steps ask between
// them), not a signal.
TEST(EndWatch, RelayEndingIsSeenAsTheRunsEnd) {
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    EXPECT_TRUE(watch.watch_sigterm());
    watch.spawn_relay(co_await asio::this_coro::executor, sleep_for(10ms));
    EXPECT_FALSE(watch.ended());
    for (int i = 0; i < 1000 && !watch.ended(); ++i) co_await sleep_for(5ms);
    EXPECT_TRUE(watch.ended());
    EXPECT_FALSE(watch.signalled());
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::RelayEnded);
}

TEST(EndWatch, SigtermOnceWatchedEndsTheWaitWithItsLine) {
  log::ScopedCapture capture;
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    watch.spawn_relay(co_await asio::this_coro::executor, forever());
    EXPECT_TRUE(watch.watch_sigterm());
    std::raise(SIGTERM);  // before the wait: kept until it begins
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::Sigterm);
  EXPECT_THAT(capture.messages(), ElementsAre("收到 SIGTERM，正在断开..."));
}

TEST(EndWatch, SighupOnceWatchedEndsTheWaitWithItsLine) {
  log::ScopedCapture capture;
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    watch.spawn_relay(co_await asio::this_coro::executor, forever());
    EXPECT_TRUE(watch.watch_sigterm());
    EXPECT_TRUE(watch.watch_sighup());
    std::raise(SIGHUP);
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::Sighup);
  EXPECT_THAT(capture.messages(), ElementsAre("收到 SIGHUP，正在断开..."));
}

TEST(EndWatch, CtrlCDuringTheWaitEndsItWithItsLine) {
  log::ScopedCapture capture;
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    watch.spawn_relay(co_await asio::this_coro::executor, forever());
    EXPECT_TRUE(watch.watch_sigterm());
    asio::co_spawn(
        co_await asio::this_coro::executor,
        []() -> asio::awaitable<void> {
          co_await sleep_for(30ms);
          std::raise(SIGINT);
        },
        [](std::exception_ptr) {});
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::CtrlC);
  EXPECT_THAT(capture.messages(), ElementsAre("收到 Ctrl+C，正在断开..."));
}

// As in a start-up that a signal cuts short: all three watched before any
// relay exists, the signal seen at once, and the wait ends with its line.
TEST(EndWatch, SignalWatchedBeforeTheRelayIsSeenAndEndsTheWait) {
  log::ScopedCapture capture;
  const auto cause = run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    EXPECT_TRUE(watch.watch_sigterm());
    EXPECT_TRUE(watch.watch_sighup());
    watch.watch_sigint();
    EXPECT_FALSE(watch.signalled());
    EXPECT_FALSE(watch.ended());
    std::raise(SIGINT);
    for (int i = 0; i < 1000 && !watch.signalled(); ++i) co_await sleep_for(5ms);
    EXPECT_TRUE(watch.signalled());
    EXPECT_TRUE(watch.ended());
    co_return co_await watch.wait();
  });
  EXPECT_EQ(cause, EndCause::CtrlC);
  EXPECT_THAT(capture.messages(), ElementsAre("收到 Ctrl+C，正在断开..."));
}

TEST(EndWatch, SeveralReadyEventsArePickedAtRandom) {
  std::set<EndCause> winners;
  for (int i = 0; i < 64 && winners.size() < 2; ++i) {
    winners.insert(run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
      watch.spawn_relay(co_await asio::this_coro::executor, sleep_for(0ms));
      EXPECT_TRUE(watch.watch_sigterm());
      std::raise(SIGTERM);
      co_await sleep_for(20ms);  // both events are in by now
      co_return co_await watch.wait();
    }));
  }
  EXPECT_EQ(winners, (std::set<EndCause>{EndCause::Sigterm, EndCause::RelayEnded}));
}

TEST(EndWatch, SignalsStayCaughtAfterTheWatch) {
  run_watch([](EndWatch& watch) -> asio::awaitable<EndCause> {
    watch.spawn_relay(co_await asio::this_coro::executor, sleep_for(0ms));
    EXPECT_TRUE(watch.watch_sigterm());
    EXPECT_TRUE(watch.watch_sighup());
    co_return co_await watch.wait();
  });
  // The default disposition would end this test process here.
  std::raise(SIGINT);
  std::raise(SIGTERM);
  std::raise(SIGHUP);
  SUCCEED();
}

}  // namespace
}  // namespace quillvane::engine
