#include "relay/lane_task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace quillvane::engine::tunnel {

struct LaneTask::State {
  explicit State(const asio::any_io_executor& executor) : lane(executor), done(executor, 1) {}
  asio::any_io_executor lane;
  asio::cancellation_signal stop;
  asio::experimental::concurrent_channel<void(std::error_code, bool)> done;
};

LaneTask::LaneTask(const asio::any_io_executor& lane, asio::awaitable<void> task)
    : state_(std::make_shared<State>(lane)) {
  // The handler keeps the state, and with it the signal, as long as the task runs.
  asio::co_spawn(state_->lane, std::move(task),
                 asio::bind_cancellation_slot(state_->stop.slot(), [state = state_](std::exception_ptr) {
                   state->done.try_send(std::error_code{}, true);
                 }));
}

// Emitted on the task's executor: the signal reaches whatever the task
// waits for, and nothing else touches it there meanwhile. After the end it
// reaches nothing.
void LaneTask::stop() {
  asio::post(state_->lane, [state = state_] { state->stop.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<bool> LaneTask::ended() {
  if (ended_) co_return true;
  std::error_code ec;
  co_await state_->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  ended_ = !ec;
  co_return ended_;
}

}  // namespace quillvane::engine::tunnel
