// The background threads of the engine control: each runs one blocking job
// (a connect, a stop, the start-up recovery) and is joined, never detached.
// Finished threads are joined when the next one starts; the rest when the
// owner goes, which therefore waits for the jobs still running.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quillvane::app {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { joinAll(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `job` on a new thread; what it holds is released when it has
  // finished there. Called from one thread only (the GUI thread).
  template <typename Job>
  void start(Job job) {
    std::erase_if(m_workers, [](Worker& worker) {
      if (!worker.done->load()) return false;
      worker.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(Worker{
        .thread = std::thread([job = std::move(job), done]() mutable {
          job();
          done->store(true);
        }),
        .done = done,
    });
  }

  // Waits for every job to finish.
  void joinAll() {
    for (Worker& worker : m_workers) worker.thread.join();
    m_workers.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;
};

}  // namespace quillvane::app
