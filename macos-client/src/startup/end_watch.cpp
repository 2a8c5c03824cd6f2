#include "startup/end_watch.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <optional>
#include <random>
#include <vector>

#include "log/logging.hpp"

namespace quillvane::engine {
namespace {

using Events = asio::experimental::concurrent_channel<void(std::error_code, EndCause)>;

// One slot per event source: no send ever waits.
constexpr std::size_t kEventSources = 4;

void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

std::size_t pick_at_random(std::size_t count) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

}  // namespace

struct EndWatch::State {
  explicit State(const asio::any_io_executor& executor) : executor(executor), events(executor, kEventSources) {}

  void post(EndCause cause) {
    if (cause == EndCause::RelayEnded) {
      relay_ended = true;
    } else {
      signal_came = true;
    }
    events.try_send(std::error_code{}, cause);
  }

  // Arms `set` for one delivery of its signal, reported as `cause`.
  void arm(asio::signal_set& set, EndCause cause, const std::shared_ptr<State>& self) {
    set.async_wait([self, cause](std::error_code ec, int) {
      if (!ec) self->post(cause);
    });
  }

  asio::any_io_executor executor;
  Events events;
  // Read by the start-up between its steps, set by the signal handlers and
  // by the relay's end.
  std::atomic<bool> signal_came{false};
  std::atomic<bool> relay_ended{false};
  std::optional<asio::signal_set> sigterm;
  std::optional<asio::signal_set> sighup;
  std::optional<asio::signal_set> sigint;

  // Watches `number` in `set` from now on, reported as `cause`.
  Status watch(std::optional<asio::signal_set>& set, int number, EndCause cause, const std::shared_ptr<State>& self) {
    auto& watched = set.emplace(executor);
    std::error_code ec;
    watched.add(number, ec);
    if (ec) return Error(ec);
    arm(watched, cause, self);
    return {};
  }
};

EndWatch::EndWatch(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

EndWatch::~EndWatch() {
  // Dropping a signal set puts its signal back to the default disposition;
  // a late signal must not kill a process that is merely finishing.
  const bool had_sigterm = state_->sigterm.has_value();
  const bool had_sighup = state_->sighup.has_value();
  const bool had_sigint = state_->sigint.has_value();
  state_->sigterm.reset();
  state_->sighup.reset();
  state_->sigint.reset();
  if (had_sigterm) ignore_signal(SIGTERM);
  if (had_sighup) ignore_signal(SIGHUP);
  if (had_sigint) ignore_signal(SIGINT);
}

void EndWatch::spawn_relay(const asio::any_io_executor& executor, asio::awaitable<void> relay) {
  asio::co_spawn(executor, std::move(relay),
                 [state = state_](std::exception_ptr) { state->post(EndCause::RelayEnded); });
}

Status EndWatch::watch_sigterm() { return state_->watch(state_->sigterm, SIGTERM, EndCause::Sigterm, state_); }

Status EndWatch::watch_sighup() { return state_->watch(state_->sighup, SIGHUP, EndCause::Sighup, state_); }

void EndWatch::watch_sigint() {
  if (!state_->watch(state_->sigint, SIGINT, EndCause::CtrlC, state_)) state_->post(EndCause::CtrlC);
}

bool EndWatch::signalled() const { return state_->signal_came; }

bool EndWatch::ended() const { return state_->signal_came || state_->relay_ended; }

asio::awaitable<EndCause> EndWatch::wait() {
  if (!state_->sigint) watch_sigint();

  std::error_code ec;
  std::vector<EndCause> ready;
  ready.push_back(co_await state_->events.async_receive(asio::redirect_error(asio::use_awaitable, ec)));
  while (state_->events.try_receive([&](std::error_code, EndCause cause) { ready.push_back(cause); })) {
  }
  const EndCause cause = ready[pick_at_random(ready.size())];

  if (cause == EndCause::CtrlC) log::info(log::target::kMain, "收到 Ctrl+C，正在断开...");
  if (cause == EndCause::Sigterm) log::info(log::target::kMain, "收到 SIGTERM，正在断开...");
  if (cause == EndCause::Sighup) log::info(log::target::kMain, "收到 SIGHUP，正在断开...");
  // The relay's end needs no line: it has logged its own.
  co_return cause;
}

}  // namespace quillvane::engine
