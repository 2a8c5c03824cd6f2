// A relay task that runs on an executor of its own (another thread) beside
// the task that started it, which can stop it and wait for its end. All
// that crosses threads goes through a channel or a post; cancelling is done
// on the task's own executor, which must run one handler at a time (an
// io_context run by one thread, or a strand).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>

namespace quillvane::engine::tunnel {

class LaneTask {
 public:
  // Starts `task` on `lane`.
  LaneTask(const asio::any_io_executor& lane, asio::awaitable<void> task);
  // Leaves a task that still runs alone: only the teardown of an
  // io_context destroys a LaneTask before its task has ended, and that
  // teardown destroys the task too (posting to it then could deadlock).
  ~LaneTask() = default;
  LaneTask(const LaneTask&) = delete;
  LaneTask& operator=(const LaneTask&) = delete;

  // Cancels what the task waits for, so it ends soon.
  void stop();
  // Waits for the task's end: true when it has ended, false when the wait
  // itself was cancelled (it may be awaited again).
  asio::awaitable<bool> ended();

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool ended_ = false;
};

}  // namespace quillvane::engine::tunnel
