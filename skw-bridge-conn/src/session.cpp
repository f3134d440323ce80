/*
 * Runs one WebSocket connection as coroutines on a strand and presents it to its owner as a queue
 * of events. `Session` owns a shared `Core`; `SocketCore` adds a reader that parses each message
 * into a `SessionMessage` and a single writer that drains a mutex-guarded outgoing queue, woken
 * through a one-slot channel. Timers send the hello after a delay, ping periodically, end an idle
 * connection and bound how long a close may take. `finish` pushes at most one `SessionClosed` and
 * stops all I/O; `drop` stops everything without an event when the owner lets go.
 */
#include "skw-bridge-conn/src/session.h"

#include "skw-bridge-conn/src/transport_impl.h"
#include "skw-platform/src/async.h"
#include "skw-platform/src/invariant.h"
#include "skw-platform/src/json.h"
#include "skw-platform/src/utf.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

namespace skw {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
  enum class Kind { kText, kPing } kind = Kind::kText;
  std::string payload;
};

// An exception escaping any session coroutine is treated as a broken invariant, not as a
// connection failure.
void on_task_end(const std::exception_ptr& error) {
  if (error) invariant_failed();
}

}  // namespace

// State shared by the owner and the session's tasks. Members under `mutex_` are touched by both
// sides; every other member only on the strand.
class Session::Core : public std::enable_shared_from_this<Session::Core> {
 public:
  // The timers are bound to the strand so their completions run there; `wake_` holds one signal,
  // so repeated wakes while the writer is busy collapse into one.
  Core(asio::any_io_executor strand, std::string hello, SessionSettings settings)
      : strand_(std::move(strand)),
        settings_(settings),
        hello_(std::move(hello)),
        wake_(strand_, 1),
        started_(Clock::now()),
        last_activity_(started_),
        hello_timer_(strand_),
        ping_timer_(strand_),
        close_timer_(strand_) {}
  virtual ~Core() = default;

  virtual void start() = 0;

  // Owner side.

  void queue_text(std::string text) {
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      if (overflowed_) return;
      // On overflow the whole queue has already been dropped; the session is finished through the
      // strand because `finish` touches strand-only state.
      overflow = !enqueue_locked({Outgoing::Kind::kText, std::move(text)});
    }
    if (overflow)
      asio::post(strand_, [self = shared_from_this()] { self->finish({kCloseAbnormal, std::nullopt}); });
    else
      wake_writer();
  }

  void start_close() {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      closing_ = true;
      // Clearing this means a hello not yet queued is never sent once closing has started.
      hello_pending_ = false;
    }
    // The deadline timer is strand state, so it is armed there; the wake lets the writer send the
    // close frame once the queue is empty.
    asio::post(strand_, [self = shared_from_this()] { self->arm_close_deadline(); });
    wake_writer();
  }

  bool closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  bool overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
  }

  // Ends the session's tasks and the connection without an event.
  void drop() {
    // Sets `finished_` without pushing an event, so any later `finish` reports nothing.
    asio::post(strand_, [self = shared_from_this()] {
      if (self->finished_) return;
      self->finished_ = true;
      self->stop_io();
    });
  }

  const asio::any_io_executor& strand() const { return strand_; }

  async::UnboundedQueue<SessionEvent> events_;

 protected:
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // What the writer does next: write a message, send the close frame, or wait.
  struct WriteStep {
    std::optional<Outgoing> message;
    bool close_frame = false;
  };

  WriteStep next_write() {
    std::lock_guard lock(mutex_);
    WriteStep step;
    if (!queue_.empty()) {
      step.message = std::move(queue_.front());
      queue_.pop_front();
      // Clamped so the subtraction can never wrap below zero.
      queued_bytes_ -= std::min<std::uint64_t>(queued_bytes_, step.message->payload.size());
    } else if (closing_ && !close_frame_taken_) {
      close_frame_taken_ = true;
      step.close_frame = true;
    }
    return step;
  }

  // A failed `try_send` means a wake is already pending or the channel is closed; either is
  // enough, because the writer checks the queue again each time it wakes.
  void wake_writer() { wake_.try_send(boost::system::error_code{}); }

  // Strand side.

  void refresh_activity() { last_activity_ = Clock::now(); }

  void remember_close(const websocket::close_reason& reason) {
    if (remembered_) return;
    // The first close reason seen wins; a close frame without a status becomes `kCloseNoStatus`
    // with an empty reason.
    if (reason.code == websocket::close_code::none)
      remembered_ = SessionClosed{kCloseNoStatus, std::string()};
    else
      remembered_ = SessionClosed{static_cast<std::uint16_t>(reason.code),
                                  std::string(reason.reason.data(), reason.reason.size())};
  }

  SessionClosed remembered_or_abnormal() const {
    // A connection that ended without any close frame being seen is reported as abnormal with no
    // reason.
    return remembered_.value_or(SessionClosed{kCloseAbnormal, std::nullopt});
  }

  // Reports the end once and stops everything.
  void finish(SessionClosed closed) {
    if (finished_) return;
    finished_ = true;
    events_.push(std::move(closed));
    stop_io();
  }

  void stop_io() {
    hello_timer_.cancel();
    ping_timer_.cancel();
    close_timer_.cancel();
    // Closing the channel fails the writer's pending receive, which ends it; closing the socket
    // aborts the reader's pending read.
    wake_.close();
    close_socket();
  }

  virtual void close_socket() = 0;

  void spawn_timers() {
    asio::co_spawn(strand_, hello_task(shared_from_this()), on_task_end);
    asio::co_spawn(strand_, ping_task(shared_from_this()), on_task_end);
  }

  bool finished_ = false;

 private:
  // Adds a message unless it would take the queued payload above the budget; then the whole
  // queue is dropped and the session marked overflowed.
  bool enqueue_locked(Outgoing message) {
    std::uint64_t size = message.payload.size();
    // The sum saturates instead of wrapping, so a huge payload cannot wrap to a small total and
    // pass the budget.
    std::uint64_t total = queued_bytes_ > std::numeric_limits<std::uint64_t>::max() - size
                              ? std::numeric_limits<std::uint64_t>::max()
                              : queued_bytes_ + size;
    // Overflow is sticky: `overflowed_` is never cleared, and `queue_text` ignores every later
    // message.
    if (total > kOutgoingBudget) {
      queue_.clear();
      queued_bytes_ = 0;
      overflowed_ = true;
      return false;
    }
    queue_.push_back(std::move(message));
    queued_bytes_ = total;
    return true;
  }

  // Queues a message from the strand (hello, ping); an overflow ends the session.
  void queue_from_strand(Outgoing message, bool is_hello) {
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      if (is_hello) {
        // This flag makes the hello go out at most once.
        if (!hello_pending_) return;
        hello_pending_ = false;
      }
      overflow = !enqueue_locked(std::move(message));
    }
    if (overflow)
      finish({kCloseAbnormal, std::nullopt});
    else
      wake_writer();
  }

  void arm_close_deadline() {
    if (finished_ || deadline_armed_) return;
    deadline_armed_ = true;
    asio::co_spawn(strand_, close_deadline_task(shared_from_this()), on_task_end);
  }

  asio::awaitable<void> hello_task([[maybe_unused]] std::shared_ptr<Core> keep) {
    // Timed from construction, so any time spent before this task runs counts towards the delay.
    hello_timer_.expires_at(started_ + settings_.hello_delay);
    auto [ec] = co_await hello_timer_.async_wait(kAwait);
    if (ec || finished_) co_return;
    queue_from_strand({Outgoing::Kind::kText, hello_}, true);
  }

  asio::awaitable<void> ping_task([[maybe_unused]] std::shared_ptr<Core> keep) {
    // At least 1 ms, so a zero interval cannot make the loop spin.
    const auto period = std::max<Clock::duration>(settings_.ping_interval, std::chrono::milliseconds(1));
    auto next_tick = started_ + period;
    for (;;) {
      ping_timer_.expires_at(next_tick);
      auto [ec] = co_await ping_timer_.async_wait(kAwait);
      if (ec || finished_) co_return;
      auto now = Clock::now();
      // After a late wake the schedule moves ahead instead of firing a burst: with a 10 s period,
      // a tick due at 20 s but handled at 35 s sets the next one to 35 s, not 30 s.
      next_tick = std::max(next_tick + period, now);
      // Idleness is checked only on ticks, so an idle connection ends between `idle_limit` and
      // `idle_limit` plus one period after its last activity.
      if (now - last_activity_ > settings_.idle_limit) {
        finish({kCloseAbnormal, std::nullopt});
        co_return;
      }
      queue_from_strand({Outgoing::Kind::kPing, std::string()}, false);
    }
  }

  asio::awaitable<void> close_deadline_task([[maybe_unused]] std::shared_ptr<Core> keep) {
    // Relative to when closing started, not to when the session started.
    close_timer_.expires_after(settings_.close_deadline);
    auto [ec] = co_await close_timer_.async_wait(kAwait);
    if (ec || finished_) co_return;
    // Reports the server's close code if its close frame was seen, otherwise abnormal.
    finish(remembered_or_abnormal());
  }

  asio::any_io_executor strand_;
  const SessionSettings settings_;
  const std::string hello_;

  mutable std::mutex mutex_;
  std::deque<Outgoing> queue_;
  std::uint64_t queued_bytes_ = 0;
  bool overflowed_ = false;
  bool closing_ = false;
  bool hello_pending_ = true;
  bool close_frame_taken_ = false;

 protected:
  Signal wake_;
  const Clock::time_point started_;
  Clock::time_point last_activity_;
  std::optional<SessionClosed> remembered_;

 private:
  bool deadline_armed_ = false;
  asio::steady_timer hello_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer close_timer_;
};

namespace {

// The session over one kind of WebSocket (plain or TLS).
template <typename Ws>
class SocketCore final : public Session::Core {
 public:
  // The strand is made from the socket's own executor, so every task of this session runs
  // serialized on it.
  SocketCore(Ws ws, std::shared_ptr<const TlsConfig> tls, std::string hello, SessionSettings settings)
      : Core(asio::make_strand(ws.get_executor()), std::move(hello), settings),
        ws_(std::move(ws)),
        tls_(std::move(tls)) {}

  void start() override {
    // Control frames are handled during reads and the close handshake: a close frame records the
    // server's reason, and a ping or pong counts as activity.
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
      if (kind == websocket::frame_type::close)
        remember_close(ws_.reason());
      else
        refresh_activity();
    });
    auto self = std::static_pointer_cast<SocketCore>(shared_from_this());
    asio::co_spawn(strand(), reader(self), on_task_end);
    asio::co_spawn(strand(), writer(self), on_task_end);
    spawn_timers();
  }

 private:
  // Closes the TCP socket beneath any TLS and WebSocket layers, which aborts every pending
  // operation on it.
  void close_socket() override { boost::beast::get_lowest_layer(ws_).close(); }

  asio::awaitable<void> reader([[maybe_unused]] std::shared_ptr<SocketCore> keep) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await ws_.async_read(buffer, kAwait);
      // After `finish` or `drop`, whatever the read returned no longer matters.
      if (finished_) co_return;
      if (ec) {
        // Once our close frame is out, the close handshake reads the rest and the writer reports
        // the end; the pending read is merely aborted.
        if (ec == asio::error::operation_aborted && close_sent_) co_return;
        if (ec == websocket::error::closed) remember_close(ws_.reason());
        finish(remembered_or_abnormal());
        co_return;
      }
      refresh_activity();
      std::string text = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // Binary messages are decoded leniently as UTF-8 so both kinds parse alike; a message that
      // is not valid JSON is dropped without an event.
      if (!ws_.got_text()) text = utf::lossy_utf8(text);
      if (auto value = json::parse(text)) events_.push(SessionMessage{std::move(*value)});
    }
  }

  // The only coroutine that writes: queued messages in order, then the close frame once closing
  // has started. A failed write stops writing; the reader sees the broken connection.
  asio::awaitable<void> writer([[maybe_unused]] std::shared_ptr<SocketCore> keep) {
    bool broken = false;
    for (;;) {
      if (finished_) co_return;
      WriteStep step = next_write();
      if (step.message) {
        // After a failed write the remaining messages are still taken and discarded, so the loop
        // gets past the queue and settles in the wait.
        if (broken) continue;
        if (step.message->kind == Outgoing::Kind::kText) {
          ws_.text(true);
          auto [ec, written] = co_await ws_.async_write(asio::buffer(step.message->payload), kAwait);
          // A failed write does not finish the session here; the reader sees the broken connection
          // and reports the end.
          broken = static_cast<bool>(ec);
        } else {
          auto [ec] = co_await ws_.async_ping(websocket::ping_data{}, kAwait);
          broken = static_cast<bool>(ec);
        }
        continue;
      }
      if (step.close_frame) {
        if (broken) continue;
        // Set before the close starts, so the reader treats its aborted read as expected.
        close_sent_ = true;
        // Sends the close frame and reads until the server's close frame (or the end of the
        // connection), which it keeps in `reason()`.
        auto [ec] = co_await ws_.async_close(websocket::close_reason{}, kAwait);
        if (finished_) co_return;
        // On success `reason()` holds the server's close frame; on failure any reason remembered
        // earlier is reported, or abnormal if there is none.
        if (!ec) remember_close(ws_.reason());
        finish(remembered_or_abnormal());
        co_return;
      }
      auto [ec] = co_await wake_.async_receive(kAwait);
      // The receive fails only once `stop_io` has closed the channel.
      if (ec) co_return;
    }
  }

  Ws ws_;
  std::shared_ptr<const TlsConfig> tls_;
  bool close_sent_ = false;
};

}  // namespace

// Takes the stream out of the WebSocket's implementation, plain or TLS, and starts the tasks at
// once, so the hello and ping timers count from here.
Session::Session(WebSocket socket, std::string hello, SessionSettings settings) {
  auto& impl = socket.impl();
  if (auto* plain = std::get_if<PlainWs>(&impl.ws))
    core_ = std::make_shared<SocketCore<PlainWs>>(std::move(*plain), impl.tls, std::move(hello), settings);
  else
    core_ = std::make_shared<SocketCore<SecureWs>>(std::move(std::get<SecureWs>(impl.ws)), impl.tls,
                                                   std::move(hello), settings);
  core_->start();
}

Session::Session(Session&&) noexcept = default;

// The replaced session's tasks are dropped rather than left running without an owner.
Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    if (core_) core_->drop();
    core_ = std::move(other.core_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

Session::~Session() {
  // The core lives on through its tasks' shared pointers until each sees `finished_` or a
  // cancelled wait and returns.
  if (core_) core_->drop();
}

// Members are written in sorted order at every level, as `frame_text` does.
void Session::send(const boost::json::value& value) { send_text(json::write_sorted(value)); }

void Session::send_text(std::string text) { core_->queue_text(std::move(text)); }

asio::awaitable<SessionEvent> Session::next_event() {
  if (ended_) co_return *ended_;
  // Checked before waiting, so an overflow ends the session at once instead of after the posted
  // `finish` pushes its event.
  if (core_->overflowed()) {
    ended_ = SessionClosed{kCloseAbnormal, std::nullopt};
    core_->drop();
    co_return *ended_;
  }
  auto event = co_await core_->events_.pop();
  // Nothing comes back only when the wait was cancelled; the caller does not use the value then.
  if (!event) co_return SessionClosed{kCloseAbnormal, std::nullopt};
  // The close is kept, so every later call returns it at once without waiting on the queue.
  if (auto* closed = std::get_if<SessionClosed>(&*event)) ended_ = *closed;
  co_return std::move(*event);
}

void Session::start_close() { core_->start_close(); }

bool Session::closing() const { return core_->closing(); }

// Starts a close, then a background task on the strand drains events until the close is reported
// and drops the core, so the caller need not keep the session.
void Session::discard(Session session) {
  session.start_close();
  if (session.ended_) return;  // already over; the destructor drops what is left
  auto core = std::move(session.core_);
  auto strand = core->strand();
  asio::co_spawn(
      strand,
      [core]() -> asio::awaitable<void> {
        for (;;) {
          auto event = co_await core->events_.pop();
          // Events are thrown away; the loop ends on the close event or when the queue yields
          // nothing.
          if (!event || std::holds_alternative<SessionClosed>(*event)) break;
        }
        // After `finish` has already run, `drop` sees `finished_` and does nothing more.
        core->drop();
      },
      on_task_end);
}

}  // namespace skw
