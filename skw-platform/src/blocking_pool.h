#pragma once
// The pool of threads for blocking work (file system, waits on other processes), which never runs
// on the I/O threads.
//
// Threads start on demand, at most `max_threads` at a time; a thread that finds no work for
// `idle_time` ends, so an idle process keeps no threads here. Jobs start in the order they were
// posted. Awaiting a job from a coroutine: `run_blocking` in blocking_pool_async.h.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace skw::async {

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 64;
  static constexpr std::chrono::milliseconds kDefaultIdleTime{5000};

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds idle_time = kDefaultIdleTime);
  // Shuts down without waiting for running jobs.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job and starts a thread for it when no idle one can take it and the maximum allows.
  // False (the job dropped) after shutdown, or when no thread exists and none could be started.
  [[nodiscard]] bool post(std::function<void()> job);

  // Accepts no more jobs, drops those not started yet and waits up to `budget` for running jobs.
  // True when no job is running any more. Threads still running a job end after it.
  bool shutdown(std::chrono::milliseconds budget);

  // Threads alive now (running a job or idle).
  std::size_t thread_count() const;

 private:
  struct State;
  static void work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace skw::async
