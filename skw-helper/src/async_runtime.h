#pragma once
// The helper's async runtime: one io_context run by two I/O threads, and the pool for blocking
// work (up to 64 threads, started on demand).

#include "skw-platform/src/blocking_pool.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace skw::helper {

class AsyncRuntime {
 public:
  static constexpr std::size_t kIoThreads = 2;

  // Starts the I/O threads; fails when the runtime cannot be built.
  [[nodiscard]] static tl::expected<std::unique_ptr<AsyncRuntime>, std::string> create(
      std::size_t io_threads = kIoThreads,
      std::size_t max_blocking_threads = async::BlockingPool::kDefaultMaxThreads);

  // Shuts down with no time for running tasks if `shutdown` was not called.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return *io_; }
  async::BlockingPool& blocking() { return blocking_; }

  // Lets running tasks and blocking jobs finish within `budget` in all, then stops the I/O
  // threads and the pool.
  void shutdown(std::chrono::milliseconds budget);

 private:
  struct Threads;
  AsyncRuntime(std::size_t io_threads, std::size_t max_blocking_threads);

  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<Threads> threads_;
  async::BlockingPool blocking_;
  bool shut_down_ = false;
};

}  // namespace skw::helper
