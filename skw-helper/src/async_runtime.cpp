/*
 * Builds the runtime: an io_context run by threads that a work guard keeps busy, plus a blocking
 * pool, and tears both down within one time budget. A count of running threads, guarded by a mutex
 * and condition variable, lets shutdown wait for run() to return before it stops the context and
 * joins the threads.
 */
#include "skw-helper/src/async_runtime.h"

#include "skw-platform/src/invariant.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

namespace skw::helper {

struct AsyncRuntime::Threads {
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

AsyncRuntime::AsyncRuntime(std::size_t io_threads, std::size_t max_blocking_threads)
    : io_(std::make_unique<boost::asio::io_context>(static_cast<int>(io_threads))),
      threads_(std::make_unique<Threads>()),
      blocking_(max_blocking_threads) {}

tl::expected<std::unique_ptr<AsyncRuntime>, std::string> AsyncRuntime::create(
    std::size_t io_threads, std::size_t max_blocking_threads) {
  std::unique_ptr<AsyncRuntime> runtime;
  try {
    runtime.reset(new AsyncRuntime(io_threads, max_blocking_threads));
    auto& t = *runtime->threads_;
    t.work.emplace(runtime->io_->get_executor());
    for (std::size_t i = 0; i < io_threads; ++i) {
      {
        std::lock_guard lock(t.mutex);
        // The count is raised before the thread starts, so a shutdown that begins at once cannot
        // see zero while a thread is still about to run.
        ++t.running;
      }
      // The lambda holds Threads by reference; Threads belongs to the runtime, and shutdown joins
      // every thread before the runtime can be destroyed.
      t.threads.emplace_back([io = runtime->io_.get(), &t] {
        try {
          io->run();
        } catch (...) {
          // An exception that escaped a task is a broken invariant of the process.
          invariant_failed();
        }
        std::lock_guard lock(t.mutex);
        --t.running;
        t.ended.notify_all();
      });
    }
  } catch (const std::exception& e) {
    // Threads that had already started are stopped and joined with no grace time before the error
    // is returned.
    if (runtime) runtime->shutdown(std::chrono::milliseconds(0));
    return tl::unexpected(std::string(e.what()));
  }
  return runtime;
}

AsyncRuntime::~AsyncRuntime() {
  shutdown(std::chrono::milliseconds(0));
  if (!blocking_.shutdown(std::chrono::milliseconds(0))) {
    // A blocking job still runs and will hand its result to the io_context: keep that alive for
    // the few moments until the process ends.
    static_cast<void>(io_.release());
  }
}

void AsyncRuntime::shutdown(std::chrono::milliseconds budget) {
  // Runs only once, so the destructor's call does nothing after an explicit shutdown.
  if (shut_down_) return;
  shut_down_ = true;
  auto deadline = std::chrono::steady_clock::now() + budget;
  auto& t = *threads_;
  {
    std::unique_lock lock(t.mutex);
    t.work.reset();  // run() returns once no task is left
    // Waits at most until the deadline; io_->stop() then makes run() return in threads that are
    // still busy.
    t.ended.wait_until(lock, deadline, [&] { return t.running == 0; });
  }
  io_->stop();
  for (auto& thread : t.threads)
    if (thread.joinable()) thread.join();
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The pool gets what remains of the same budget, never less than zero; for example, a 500 ms
  // budget with 200 ms spent waiting leaves 300 ms.
  blocking_.shutdown(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace skw::helper
