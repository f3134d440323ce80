/*
 * Implements a thread pool that grows on demand. `post` queues a job and either wakes an idle
 * thread or starts a detached one, up to the maximum. Each thread runs `work`, which takes jobs in
 * posting order and exits after `idle_time` without work. The pool and its threads share one
 * reference-counted `State`, so a thread that outlives the pool still has valid state. `shutdown`
 * sets `stopped`, drops queued jobs and waits on `drained` until `running` reaches zero.
 */
#include "skw-platform/src/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace skw::async {

// Every field is read and written only under `mutex`.
struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable work;     // a job was queued, or the pool stopped
  std::condition_variable drained;  // a job finished after the pool stopped
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  // `idle` counts threads waiting for work, and `running` counts jobs in progress.
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopped = false;
  std::size_t max_threads;
  std::chrono::milliseconds idle_time;

  State(std::size_t max, std::chrono::milliseconds idle_for) : max_threads(max), idle_time(idle_for) {}
};

// A maximum of zero is raised to one, so posted jobs always have a thread to run on.
BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, idle_time)) {}

// A zero budget returns at once. Threads still running a job see `stopped` afterwards and exit.
BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

bool BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) return false;
  state_->jobs.push_back(std::move(job));
  // When there are at least as many idle threads as queued jobs, one wakeup suffices. For example,
  // with 2 idle threads and 2 queued jobs, notify one.
  if (state_->jobs.size() <= state_->idle) {
    state_->work.notify_one();
    return true;
  }
  if (state_->threads >= state_->max_threads) return true;  // a busy thread takes it when free
  ++state_->threads;
  // If starting a thread fails and no thread remains, the job would never run, so it is removed
  // and `post` reports false. If other threads exist, the job stays queued for them.
  try {
    std::thread(work, state_).detach();
  } catch (const std::system_error&) {
    --state_->threads;
    if (state_->threads == 0) {
      // The job is moved out and destroyed after the unlock, when `dropped` leaves scope, so its
      // destructor runs outside the lock.
      auto dropped = std::move(state_->jobs.back());
      state_->jobs.pop_back();
      lock.unlock();
      return false;
    }
  }
  return true;
}

bool BlockingPool::shutdown(std::chrono::milliseconds budget) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  dropped.swap(state_->jobs);
  state_->work.notify_all();
  // Workers notify `drained` when the last running job ends after the stop.
  bool done = state_->drained.wait_for(lock, budget, [&] { return state_->running == 0; });
  lock.unlock();
  dropped.clear();  // outside the lock: a job's destructor may post elsewhere
  return done;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void BlockingPool::work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->jobs.empty()) {
      auto job = std::move(state->jobs.front());
      state->jobs.pop_front();
      ++state->running;
      lock.unlock();
      job();
      // Destroys the job's captures before the lock is taken again, so their destructors never run
      // under the lock.
      job = nullptr;
      lock.lock();
      --state->running;
      if (state->stopped && state->running == 0) state->drained.notify_all();
      continue;
    }
    if (state->stopped) break;
    ++state->idle;
    // Returns false only when `idle_time` passes with no job and no stop. The thread then leaves
    // the loop and ends.
    bool woken =
        state->work.wait_for(lock, state->idle_time, [&] { return !state->jobs.empty() || state->stopped; });
    --state->idle;
    if (!woken) break;
  }
  // The thread count is lowered while the lock is still held, so `post` and `thread_count` never
  // see a stale count.
  --state->threads;
}

}  // namespace skw::async
