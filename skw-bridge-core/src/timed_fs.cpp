#include "skw-bridge-core/src/timed_fs.h"

#include "skw-platform/src/blocking_pool.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <chrono>
#include <deque>
#include <mutex>

namespace skw {

std::uint64_t ms_from_env(std::optional<std::string_view> value, std::uint64_t fallback) {
  if (!value) return fallback;
  std::string_view text = *value;
  constexpr std::string_view kSpace = " \t\n\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return fallback;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return ms;
}

std::uint64_t fs_timeout_from_env(std::optional<std::string_view> value) {
  return ms_from_env(value, kDefaultTimeoutMs);
}

std::string timeout_message(std::string_view label, std::uint64_t ms) {
  std::uint64_t seconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
  std::string text(label);
  text += " 시간 초과 (";
  text += std::to_string(seconds);
  text += "s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)";
  return text;
}

namespace {

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One coroutine waiting for a permit. `granted` is set, under the permits' lock, when a released
// permit is handed to it.
struct Waiter {
  std::unique_ptr<Signal> signal;
  bool granted = false;
};

}  // namespace

// The counting semaphore of a gate, shared by its copies and by the operations holding permits.
//
// Releases happen on pool threads. They touch a waiter's channel only under the lock, and a waiter
// leaves the queue, under the lock, before its coroutine frame (which owns the channel) goes away,
// so no pool thread ever holds or destroys an object of the I/O context.
struct detail::GatePermits {
  explicit GatePermits(std::size_t count) : available(count) {}

  std::mutex mutex;
  std::size_t available;
  std::deque<Waiter*> waiters;

  // Hands the permit to the longest waiting coroutine, or makes it available.
  void release() {
    std::lock_guard lock(mutex);
    release_locked();
  }

  void release_locked() {
    if (waiters.empty()) {
      ++available;
      return;
    }
    Waiter* next = waiters.front();
    waiters.pop_front();
    next->granted = true;
    next->signal->try_send(boost::system::error_code{});
  }

  // Leaves the queue when the wait ends for any reason (also when the frame is destroyed while
  // suspended); a permit granted but not taken goes to the next waiter.
  struct QueueExit {
    GatePermits* permits;
    Waiter* waiter;
    bool taken = false;
    ~QueueExit() {
      std::lock_guard lock(permits->mutex);
      if (waiter->granted) {
        if (!taken) permits->release_locked();
      } else {
        std::erase(permits->waiters, waiter);
      }
    }
  };

  // Waits for a permit; false when the wait was cancelled first (no permit is then held).
  asio::awaitable<bool> acquire() {
    auto executor = co_await asio::this_coro::executor;
    Waiter waiter;
    {
      std::lock_guard lock(mutex);
      if (available > 0 && waiters.empty()) {
        --available;
        co_return true;
      }
      waiter.signal = std::make_unique<Signal>(executor, 1);
      waiters.push_back(&waiter);
    }
    QueueExit exit{this, &waiter};
    co_await waiter.signal->async_receive(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    bool cancelled = state.cancelled() != asio::cancellation_type::none;
    std::lock_guard lock(mutex);
    exit.taken = waiter.granted && !cancelled;
    co_return exit.taken;
  }
};

namespace {

// A held permit; released once, when the operation has ended or was skipped or dropped.
class PermitHold {
 public:
  explicit PermitHold(std::shared_ptr<detail::GatePermits> permits) : permits_(std::move(permits)) {}
  ~PermitHold() { release(); }
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  void release() {
    if (auto permits = std::exchange(permits_, nullptr)) permits->release();
  }

 private:
  std::shared_ptr<detail::GatePermits> permits_;
};

enum class WorkEnd { done, crashed, not_run };

using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, WorkEnd)>;

// Where a pool thread reports the end of an operation. The channel belongs to the waiting
// coroutine's frame; the pool thread signals it only under the lock and only while it is set.
struct Completion {
  std::mutex mutex;
  std::optional<WorkEnd> end;
  Done* channel = nullptr;

  void finish(WorkEnd value) {
    std::lock_guard lock(mutex);
    end = value;
    if (channel) channel->try_send(boost::system::error_code{}, value);
  }
};

// Detaches the waiting coroutine's channel when the wait ends for any reason.
struct CompletionExit {
  Completion* completion;
  ~CompletionExit() {
    std::lock_guard lock(completion->mutex);
    completion->channel = nullptr;
  }
};

}  // namespace

FsGate::FsGate(async::BlockingPool& pool, std::size_t permits, std::uint64_t timeout_ms)
    : pool_(&pool), permits_(std::make_shared<detail::GatePermits>(permits)), timeout_ms_(timeout_ms) {}

std::size_t FsGate::available_permits() const {
  std::lock_guard lock(permits_->mutex);
  return permits_->available;
}

namespace {

// Acquires a permit, hands the work to the pool and waits for its end. Never throws: a failure
// is a value, so that the race with the time limit is decided by whichever finishes first.
asio::awaitable<WorkEnd> acquire_and_run(std::shared_ptr<detail::GatePermits> permits,
                                         async::BlockingPool* pool,
                                         std::function<void(const std::atomic<bool>&)> work,
                                         std::shared_ptr<std::atomic<bool>> abandoned) {
  try {
    if (!co_await permits->acquire()) co_return WorkEnd::not_run;
    auto hold = std::make_shared<PermitHold>(permits);
    auto completion = std::make_shared<Completion>();
    Done done(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(completion->mutex);
      completion->channel = &done;
    }
    CompletionExit exit{completion.get()};
    std::function<void()> job = [hold, completion, abandoned, work = std::move(work)] {
      WorkEnd end = WorkEnd::not_run;
      if (!abandoned->load()) {
        try {
          work(*abandoned);
          end = WorkEnd::done;
        } catch (...) {
          end = WorkEnd::crashed;
        }
      }
      hold->release();
      completion->finish(end);
    };
    if (!pool->post(std::move(job))) co_return WorkEnd::crashed;
    auto [ec, end] = co_await done.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return WorkEnd::not_run;
    co_return end;
  } catch (...) {
    co_return WorkEnd::crashed;
  }
}

asio::awaitable<void> expire(std::shared_ptr<asio::steady_timer> timer,
                             std::shared_ptr<std::atomic<bool>> abandoned) {
  co_await timer->async_wait(asio::use_awaitable);
  abandoned->store(true);
}

}  // namespace

asio::awaitable<std::optional<std::string>> FsGate::run_work(std::string label, Work work) const {
  using namespace asio::experimental::awaitable_operators;
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto now = std::chrono::steady_clock::now();
  auto headroom = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  WorkEnd end = WorkEnd::not_run;
  if (timeout_ms_ > static_cast<std::uint64_t>(headroom.count())) {
    auto running = acquire_and_run(permits_, pool_, std::move(work), abandoned);
    end = co_await std::move(running);
  } else {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      now + std::chrono::milliseconds(timeout_ms_));
    auto racing = acquire_and_run(permits_, pool_, std::move(work), abandoned) || expire(timer, abandoned);
    auto first = co_await std::move(racing);
    if (first.index() == 1) co_return timeout_message(label, timeout_ms_);
    end = std::get<0>(first);
  }
  switch (end) {
    case WorkEnd::done:
      co_return std::nullopt;
    case WorkEnd::not_run:
      // Cancelled from outside (the caller stopped waiting): the operation never ran.
      abandoned->store(true);
      co_return timeout_message(label, timeout_ms_);
    case WorkEnd::crashed:
      break;
  }
  co_return std::string(kInternalErrorText);
}

}  // namespace skw
