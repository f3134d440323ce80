/*
 * Tests the queue and the one-shot channel from async.h by running each body as a coroutine on a
 * two-thread pool, while plain std::threads act as producers, closers or senders. The tests cover
 * four cases: per-producer order under concurrent pushes, queued items draining before a closed
 * queue yields nothing, a pop lost in a race leaving later items alone, and a one-shot receiver
 * getting one value or nothing.
 */
#include "skw-platform/src/async.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace skw::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A two-thread pool, as the helper's runtime has; it outlives the queues of each test body.
class AsyncTest : public ::testing::Test {
 protected:
  template <typename T>
  T run_on_pool(asio::awaitable<T> body) {
    // get() blocks the test thread until the coroutine ends on the pool and rethrows whatever it
    // threw, so results are read only after the body has finished.
    return asio::co_spawn(pool_, std::move(body), asio::use_future).get();
  }
  asio::thread_pool pool_{2};
};

TEST_F(AsyncTest, UnboundedQueueDeliversItemsFromManyProducersInPerProducerOrder) {
  constexpr int kProducers = 4, kItems = 5000;
  UnboundedQueue<std::pair<int, int>> queue;
  auto got = run_on_pool([&]() -> asio::awaitable<std::vector<std::vector<int>>> {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kItems; ++i) queue.push({p, i});
      });
    std::vector<std::vector<int>> seen(kProducers);
    // Exactly kProducers * kItems pops, 4 * 5000 = 20000. Only the order within each producer is
    // checked, since pushes from different threads interleave freely.
    for (int n = 0; n < kProducers * kItems; ++n) {
      auto item = co_await queue.pop();
      if (!item) break;
      seen[item->first].push_back(item->second);
    }
    for (auto& t : producers) t.join();
    co_return seen;
  }());
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(got[p].size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[p][i], i);
  }
}

TEST_F(AsyncTest, UnboundedQueueCloseWakesAWaitingConsumerAfterQueuedItemsDrain) {
  UnboundedQueue<int> queue;
  auto got = run_on_pool([&]() -> asio::awaitable<std::vector<std::optional<int>>> {
    std::thread closer([&] {
      // The delay gives the first pop time to suspend, so the push wakes a waiting consumer rather
      // than one that finds an item ready.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      queue.push(1);
      queue.close();
      EXPECT_FALSE(queue.push(2));
    });
    std::vector<std::optional<int>> out;
    // The item pushed before close() still arrives first. Both later pops must complete with
    // nothing, and a push after close returns false.
    out.push_back(co_await queue.pop());
    out.push_back(co_await queue.pop());
    out.push_back(co_await queue.pop());
    closer.join();
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, std::nullopt, std::nullopt}));
}

asio::awaitable<std::pair<bool, std::optional<int>>> pop_against_timer(UnboundedQueue<int>& queue) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
  // The timer wins; the queue wait is cancelled and must not swallow the item pushed later.
  auto race = co_await (queue.pop() || timer.async_wait(asio::use_awaitable));
  // Index 1 of the operator|| result variant is the timer's completion.
  bool timer_won = race.index() == 1;
  queue.push(42);
  auto next = co_await queue.pop();
  co_return std::pair{timer_won, next};
}

TEST_F(AsyncTest, UnboundedQueueCancelledWaitLeavesLaterItemsForTheNextPop) {
  UnboundedQueue<int> queue;
  auto got = run_on_pool(pop_against_timer(queue));
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got.second, 42);
}

TEST_F(AsyncTest, OneShotDeliversTheValueOrNothingWhenTheSenderIsDropped) {
  auto got = run_on_pool([]() -> asio::awaitable<std::vector<std::optional<std::string>>> {
    std::vector<std::optional<std::string>> out;
    {
      auto [tx, rx] = one_shot<std::string>();
      // The second send must have no effect: the expected results hold only the first value, and
      // the second receive yields nothing.
      std::thread sender([tx = std::move(tx)]() mutable {
        tx.send("yes");
        tx.send("twice");
      });
      out.push_back(co_await rx.receive());
      out.push_back(co_await rx.receive());
      sender.join();
    }
    {
      auto [tx, rx] = one_shot<std::string>();
      // The thread only destroys the moved-in sender, so the receiver sees it dropped without a
      // value.
      std::thread dropper([tx = std::move(tx)] {});
      out.push_back(co_await rx.receive());
      dropper.join();
    }
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"yes", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace skw::async
