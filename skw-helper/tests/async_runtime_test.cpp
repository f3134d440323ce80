/*
 * Checks AsyncRuntime in three ways. io() must run two handlers at the same moment. shutdown with
 * a long limit must let a running coroutine and its blocking-pool job finish. shutdown with a
 * short limit must return even while a task still waits.
 */
#include "skw-helper/src/async_runtime.h"

#include "skw-platform/src/blocking_pool_async.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>

namespace skw::helper {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, TwoIoThreadsRunTasksAtOnce) {
  auto runtime = AsyncRuntime::create();
  ASSERT_TRUE(runtime);
  // Each handler waits for the other: this only finishes when two threads run them together.
  std::barrier both(2);
  std::atomic<int> done = 0;
  // Both handlers are posted before shutdown. With a single io thread, the first handler would
  // wait at the barrier forever.
  for (int i = 0; i < 2; ++i)
    boost::asio::post((*runtime)->io(), [&] {
      both.arrive_and_wait();
      ++done;
    });
  (*runtime)->shutdown(10s);
  EXPECT_EQ(done, 2);
}

TEST(AsyncRuntime, ShutdownLetsRunningTasksAndBlockingJobsFinish) {
  auto runtime = AsyncRuntime::create();
  ASSERT_TRUE(runtime);
  auto& rt = **runtime;
  std::atomic<bool> finished = false;
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // The lambda runs on the blocking pool, and the coroutine resumes on the io side with its
        // result 7.
        int value = co_await async::run_blocking(rt.blocking(), [] { return 7; }, boost::asio::use_awaitable);
        finished = value == 7;
      },
      boost::asio::detached);
  // The 10 s limit covers the 20 ms timer and the blocking job, so `finished` is set by the time
  // shutdown returns.
  rt.shutdown(10s);
  EXPECT_TRUE(finished);
}

TEST(AsyncRuntime, ATaskThatNeverEndsDoesNotHoldTheShutdown) {
  auto runtime = AsyncRuntime::create();
  ASSERT_TRUE(runtime);
  std::atomic<bool> finished = false;
  boost::asio::co_spawn(
      (*runtime)->io(),
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        finished = true;
      },
      boost::asio::detached);
  (*runtime)->shutdown(10ms);
  // The hour-long timer never fires. Shutdown returns after its 10 ms limit with `finished` still
  // false.
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace skw::helper
