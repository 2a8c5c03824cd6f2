#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <mutex>
#include <system_error>

#include "log/logging.hpp"
#include "text/unicode_text.hpp"

namespace quillvane::engine {

Result<std::size_t> worker_count(const std::optional<std::string>& value) {
  if (!value) return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkerThreads);
  const std::string& text = *value;
  if (!unicode_text::is_valid_utf8(text)) {
    return Error(fmt::format("{} is not valid UTF-8 text", kWorkerThreadsEnvVar));
  }
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || count == 0) {
    return Error(fmt::format("{} must be a positive whole number, got \"{}\"", kWorkerThreadsEnvVar, text));
  }
  return std::min(count, kMaxWorkerThreads);
}

// An io_context whose pending handlers can be destroyed before it is. The
// handlers of one context may hold objects that belong to another (the
// relay's tasks wait on each other across its two threads), so all of the
// runtime's contexts are shut down before any of them is destroyed.
class Context final : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void shut_down() { shutdown(); }
};

// An io_context run by one thread of its own.
struct SingleThread {
  Context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  std::thread thread;
};

// The blocking pool starts with no threads of its own; ours attach to it.
// (A pool that starts its own threads hangs in its constructor when one of
// them cannot be started.)
struct Runtime::Parts {
  Context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  asio::thread_pool blocking{0};
  std::vector<std::thread> blocking_threads;
  // The relay's own threads: the device's work, and the TLS work.
  SingleThread device;
  SingleThread relay;
  // stop() runs on a worker (the main body's end) and again on the main
  // thread (the destructor); the work guards are not safe to reset from two
  // threads at once.
  std::mutex stopping;

  std::array<SingleThread*, 2> relay_threads() { return {&relay, &device}; }
  // Once every thread has left: see Context.
  void shut_down() {
    for (auto* one : relay_threads()) one->io.shut_down();
    io.shut_down();
  }
};

namespace {
// A thread survives a handler that throws: the task is lost, the runtime
// and the other tasks go on.
template <typename Run>
void run_guarded(Run run) {
  while (true) {
    try {
      run();
      return;
    } catch (const std::exception& e) {
      log::warn(log::target::kMain, "后台任务异常结束: {}", e.what());
    } catch (...) {
      log::warn(log::target::kMain, "后台任务异常结束");
    }
  }
}

void run_worker(asio::io_context& io) {
  run_guarded([&io] { io.run(); });
}
}  // namespace

Runtime::Runtime(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t worker_threads, std::size_t blocking_threads) {
  std::unique_ptr<Runtime> rt(new Runtime(std::make_unique<Parts>()));
  try {
    auto& parts = *rt->parts_;
    parts.blocking_threads.reserve(blocking_threads);
    for (std::size_t i = 0; i < blocking_threads; ++i) {
      parts.blocking_threads.emplace_back([pool = &parts.blocking] { run_guarded([pool] { pool->attach(); }); });
    }
    for (auto* one : parts.relay_threads()) one->thread = std::thread([io = &one->io] { run_worker(*io); });
    rt->workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
      rt->workers_.emplace_back([io = &rt->parts_->io] { run_worker(*io); });
    }
  } catch (const std::system_error& e) {
    return Error(e.code()).context("cannot start the runtime's threads");
  } catch (const std::exception& e) {
    return Error(e.what()).context("cannot start the runtime's threads");
  }
  return rt;
}

Runtime::~Runtime() {
  stop();
  join_all();
  parts_->shut_down();
}

asio::io_context& Runtime::io() noexcept { return parts_->io; }
asio::io_context& Runtime::relay_io() noexcept { return parts_->relay.io; }
asio::io_context& Runtime::device_io() noexcept { return parts_->device.io; }
asio::thread_pool& Runtime::blocking_pool() noexcept { return parts_->blocking; }

void Runtime::run_until_stopped() { run_worker(parts_->io); }

void Runtime::stop() noexcept {
  const std::lock_guard lock(parts_->stopping);
  parts_->keep_running.reset();
  parts_->io.stop();
  for (auto* one : parts_->relay_threads()) {
    one->keep_running.reset();
    one->io.stop();
  }
  parts_->blocking.stop();
}

void Runtime::join_all() noexcept {
  for (auto* threads : {&workers_, &parts_->blocking_threads}) {
    for (auto& t : *threads) {
      if (t.joinable()) t.join();
    }
  }
  for (auto* one : parts_->relay_threads()) {
    if (one->thread.joinable()) one->thread.join();
  }
}

}  // namespace quillvane::engine
