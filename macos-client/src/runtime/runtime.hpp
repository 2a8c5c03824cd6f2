// The engine's asynchronous runtime: one io_context run by N worker threads
// plus the main thread, two run by one thread each for the relay, and a
// separate pool for work that blocks (child processes, host-name lookups)
// so it never stalls the I/O threads.
#pragma once

#include <quillvane/core/result.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace quillvane::engine {

inline constexpr const char* kWorkerThreadsEnvVar = "QUILLVANE_WORKER_THREADS";

// Threads of the blocking pool: enough for the 64 route commands that smart
// routing keeps in flight, each of which waits on a child process.
inline constexpr std::size_t kBlockingThreads = 64;

// Most worker threads the engine starts, whatever the machine or the variable.
inline constexpr std::size_t kMaxWorkerThreads = 64;

// Worker count from the variable's value (nullopt when unset): a positive
// whole number, else the number of processors (at least 1), either capped at
// kMaxWorkerThreads. Any other value is an error whose message names the
// variable.
Result<std::size_t> worker_count(const std::optional<std::string>& value);

class Runtime {
 public:
  // Starts the worker threads and the blocking pool; fails when a thread
  // cannot be started.
  static Result<std::unique_ptr<Runtime>> create(std::size_t worker_threads,
                                                 std::size_t blocking_threads = kBlockingThreads);
  // Stops the io_context and both pools and joins their threads; tasks still
  // pending are dropped with it.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() noexcept;
  // The tunnel's connection to the node and the relay's TLS work: one
  // io_context run by one thread of its own.
  asio::io_context& relay_io() noexcept;
  // The tunnel device and the relay's work on it (device reads and
  // sealing, opening and device writes), on one thread of its own, so that
  // it overlaps the TLS work on the relay's thread.
  asio::io_context& device_io() noexcept;
  // For blocking work; see run_blocking in blocking.hpp.
  asio::thread_pool& blocking_pool() noexcept;
  std::size_t worker_threads() const noexcept { return workers_.size(); }

  // The calling thread joins the workers in running the io_context until
  // stop() is called.
  void run_until_stopped();
  // Makes every thread leave the io_context; safe from any thread.
  void stop() noexcept;

 private:
  struct Parts;
  explicit Runtime(std::unique_ptr<Parts> parts);
  void join_all() noexcept;

  std::unique_ptr<Parts> parts_;
  std::vector<std::thread> workers_;
};

}  // namespace quillvane::engine
