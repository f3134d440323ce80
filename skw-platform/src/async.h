#pragma once
// Unbounded multi-producer queues and one-shot channels for coroutines.
//
// Producers on any thread push without blocking; one consumer coroutine awaits items. A
// consumer's wait can be cancelled (for example by the loser's side of `a || b`) and then
// completes with nothing, leaving the queue's items in place. A queue that has been waited on
// must not outlive the execution context of the consumer's executor.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace skw::async {

template <typename T>
class UnboundedQueue {
  // Wake-up signal with room for one pending token: the consumer drains every item before it
  // waits again, so a dropped second token loses nothing.
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct State {
    std::mutex mutex;
    std::deque<T> items;
    bool closed = false;
    std::shared_ptr<Signal> signal;  // made by the first wait, on the consumer's executor
  };

 public:
  UnboundedQueue() : state_(std::make_shared<State>()) {}

  // Adds an item; false (and the item dropped) when the queue is closed.
  bool push(T item) {
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->items.push_back(std::move(item));
      signal = state_->signal;
    }
    if (signal) signal->try_send(boost::system::error_code{});
    return true;
  }

  // No more items are accepted; the consumer still receives those already queued.
  void close() {
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      signal = state_->signal;
    }
    if (signal) signal->try_send(boost::system::error_code{});
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // The next item; nothing when the queue is closed and drained, or when the wait is cancelled.
  boost::asio::awaitable<std::optional<T>> pop() {
    auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
      std::optional<T> item;
      bool closed = false;
      std::shared_ptr<Signal> signal;
      {
        std::lock_guard lock(state_->mutex);
        item = take_locked();
        closed = state_->closed;
        if (!item && !closed && !state_->signal)
          state_->signal = std::make_shared<Signal>(executor, 1);
        signal = state_->signal;
      }
      if (item || closed) co_return item;
      auto [ec] = co_await signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return std::nullopt;  // cancelled
    }
  }

 private:
  std::optional<T> take_locked() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  std::shared_ptr<State> state_;
};

// A channel for exactly one value. When the sender is destroyed without sending, the receiver
// gets nothing (for example an approval that is never answered counts as denied by its caller).
template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<UnboundedQueue<T>> queue) : queue_(std::move(queue)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      abandon();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~OneShotSender() { abandon(); }

  // Sends the value; a second send, or a send after the receiver is gone, does nothing.
  void send(T value) {
    if (!queue_) return;
    queue_->push(std::move(value));
    abandon();
  }

 private:
  void abandon() {
    if (queue_) queue_->close();
    queue_.reset();
  }
  std::shared_ptr<UnboundedQueue<T>> queue_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<UnboundedQueue<T>> queue) : queue_(std::move(queue)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (queue_) queue_->close();
  }

  // The value, or nothing when the sender went away without sending or the wait was cancelled.
  boost::asio::awaitable<std::optional<T>> receive() { return queue_->pop(); }
  std::optional<T> try_receive() { return queue_->try_pop(); }

 private:
  std::shared_ptr<UnboundedQueue<T>> queue_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto queue = std::make_shared<UnboundedQueue<T>>();
  return {OneShotSender<T>(queue), OneShotReceiver<T>(queue)};
}

}  // namespace skw::async
