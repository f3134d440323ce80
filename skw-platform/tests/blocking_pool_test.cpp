/*
 * Tests a worker pool that starts threads on demand, and its coroutine bridge. Gate hands out jobs
 * that hold a pool thread until opened, so each test can count how many jobs run at once. With it
 * the tests watch the thread count rise to its cap and fall to zero when idle, and check that
 * shutdown drops queued work. run_blocking must run a job off the caller's thread, resume on it,
 * carry back the result or exception, and fail with operation_aborted on a stopped pool.
 */
#include "skw-platform/src/blocking_pool.h"

#include "skw-platform/src/blocking_pool_async.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace skw::async {
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or five seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
  // Polls with yield rather than sleeping, and gives up after five seconds so a broken pool fails
  // the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Jobs that block until released, counting how many run at once.
class Gate {
 public:
  std::function<void()> job() {
    // All jobs share one mutex and condition variable. Each reports itself running and then blocks
    // until open(), so a test can keep pool threads busy on purpose.
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++finished_;
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for(int running, int finished) {
    std::unique_lock lock(mutex_);
    // Waits for an exact pair of counts; for example (3, 0) means three jobs are blocked and none
    // has finished.
    return changed_.wait_for(lock, 5s, [&] { return running_ == running && finished_ == finished; });
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0;
  int peak_ = 0;
  int finished_ = 0;
};

TEST(BlockingPool, StartsThreadsOnDemandUpToTheMaximum) {
  BlockingPool pool(3, 5s);
  EXPECT_EQ(pool.thread_count(), 0u);
  Gate gate;
  // Seven jobs against a cap of three: three take threads and block while four stay queued, so the
  // peak must still be 3 after all seven finish.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(pool.post(gate.job()));
  ASSERT_TRUE(gate.wait_for(3, 0));
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.open();
  ASSERT_TRUE(gate.wait_for(0, 7));
  EXPECT_EQ(gate.peak(), 3);
  EXPECT_LE(pool.thread_count(), 3u);
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsAThreadAgain) {
  BlockingPool pool(4, 20ms);
  Gate first;
  first.open();
  ASSERT_TRUE(pool.post(first.job()));
  ASSERT_TRUE(first.wait_for(0, 1));
  // With a 20 ms idle limit the only worker ends by itself after its job, so the next post must
  // start a fresh thread.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  Gate second;
  second.open();
  ASSERT_TRUE(pool.post(second.job()));
  EXPECT_TRUE(second.wait_for(0, 1));
}

TEST(BlockingPool, ShutdownDropsQueuedJobsAndRefusesNewOnes) {
  BlockingPool pool(1, 5s);
  Gate gate;
  ASSERT_TRUE(pool.post(gate.job()));
  ASSERT_TRUE(gate.wait_for(1, 0));
  bool queued_ran = false;
  ASSERT_TRUE(pool.post([&] { queued_ran = true; }));
  // This call times out because the gated job holds the only thread. The later call succeeds once
  // the gate opens, yet the queued job never runs.
  EXPECT_FALSE(pool.shutdown(1ms));  // the first job is still running
  EXPECT_FALSE(pool.post([] {}));
  gate.open();
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_FALSE(queued_ran);
}

TEST(BlockingPool, RunBlockingResumesTheCoroutineWithTheResult) {
  BlockingPool pool(2, 5s);
  boost::asio::io_context io;
  auto caller = std::this_thread::get_id();
  auto future = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::string> {
        std::thread::id worker;
        std::string value = co_await run_blocking(
            pool,
            [&] {
              worker = std::this_thread::get_id();
              return std::string("done");
            },
            boost::asio::use_awaitable);
        EXPECT_NE(worker, caller);
        // The job ran on a pool thread, but the coroutine resumed on io's thread, which is the
        // test thread calling io.run().
        EXPECT_EQ(std::this_thread::get_id(), caller);
        co_await run_blocking(
            pool, [] {}, boost::asio::use_awaitable);
        try {
          co_await run_blocking(
              pool, []() -> int { throw std::runtime_error("disk gone"); }, boost::asio::use_awaitable);
          ADD_FAILURE() << "the job's exception was not rethrown";
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk gone");
        }
        co_return value;
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(future.get(), "done");
}

TEST(BlockingPool, RunBlockingOnAStoppedPoolFailsWithOperationAborted) {
  BlockingPool pool(1, 5s);
  pool.shutdown(0ms);
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<int> {
        co_return co_await run_blocking(
            pool, [] { return 1; }, boost::asio::use_awaitable);
      },
      boost::asio::use_future);
  io.run();
  try {
    future.get();
    ADD_FAILURE() << "a refused job completed";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace skw::async
