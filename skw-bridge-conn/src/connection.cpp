/*
 * Keeps one bridge WebSocket connection alive for a folder, using an actor. The BridgeConnection
 * handle only pushes Commands onto an unbounded inbox. A single Actor coroutine on a strand owns
 * all connection state and changes it only inside loop(). Attempts, session pumps, retry timers
 * and requests run as separate coroutines that report back through the same inbox, tagged with the
 * generation current when they started. The actor ignores events whose generation or phase no
 * longer matches, and moves between Idle, Connecting, Open and Waiting. Closing the inbox from the
 * handle's destructor ends the actor.
 */
#include "skw-bridge-conn/src/connection.h"

#include "skw-bridge-conn/src/device_id.h"
#include "skw-bridge-conn/src/frames.h"
#include "skw-bridge-conn/src/session.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/request_guard.h"
#include "skw-bridge-core/src/sandbox_prep.h"
#include "skw-platform/src/async.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace skw {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::chrono::milliseconds backoff_delay(std::uint32_t attempts, std::chrono::milliseconds base,
                                        std::chrono::milliseconds max, double random) {
  // A NaN random counts as 1.0, the full delay, and other values are clamped to [0, 1]. The
  // ceiling is max(base, max), so a max below base still allows base.
  double r = std::isnan(random) ? 1.0 : std::clamp(random, 0.0, 1.0);
  double b = static_cast<double>(base.count());
  double m = static_cast<double>(max.count());
  // The attempt count is capped at 30 so the doubling stays finite. Example: base 1000, max 30000,
  // attempts 3, random 0.5 gives grown 8000, c 8000 and d 4000 + 2000 = 6000 ms.
  double grown = std::ldexp(b, static_cast<int>(std::min<std::uint32_t>(attempts, 30)));
  double c = std::min(std::max(b, m), grown);
  double d = c / 2 + (c / 2) * r;
  // Rounds half up to whole milliseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(d + 0.5)));
}

struct BridgeConnection::Command {
  enum class Kind { Connect, Disconnect, BrowserControl };
  Kind kind = Kind::Connect;
  // Read only for BrowserControl, where it carries the user-control value.
  bool flag = false;
};

namespace {

using Command = BridgeConnection::Command;
using AttemptOutcome = tl::expected<WebSocket, std::string>;

// A request that finished, waiting to be answered on whatever session is open.
struct Finished {
  std::optional<boost::json::value> req_id;
  // Measured with the options' wall clock from receipt to completion, and sent in the result
  // frame.
  std::uint64_t duration_ms = 0;
  BridgeResult result;
};
// The end of a connection attempt; `generation` tells a dropped attempt from the current one.
struct AttemptDone {
  std::uint64_t generation = 0;
  AttemptOutcome outcome;
};
struct SessionNews {
  std::uint64_t generation = 0;
  SessionEvent event;
};
struct RetryDue {
  std::uint64_t generation = 0;
};

// Everything the actor reacts to arrives on one queue, so no wait ever races another and nothing
// taken from a queue can be lost.
using ActorEvent = std::variant<Command, Finished, AttemptDone, SessionNews, RetryDue>;
using Inbox = async::UnboundedQueue<ActorEvent>;

// Clamps to zero when the wall clock moved backwards.
std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) { return now > since ? now - since : 0; }

struct Opened {
  AttemptOutcome outcome;
};

boost::asio::awaitable<Opened> open_socket(std::shared_ptr<Connector> connector, WsTarget target,
                                           HeaderList headers) {
  auto stream = co_await connector->connect(target);
  if (!stream) co_return Opened{tl::unexpected(stream.error())};
  auto socket = co_await handshake(std::move(*stream), target.url, std::move(headers));
  co_return Opened{std::move(socket)};
}

// One connection attempt: the exec preparation, then TCP, TLS and the opening handshake within the
// attempt limit.
boost::asio::awaitable<void> run_attempt(BridgeCore core, std::shared_ptr<Connector> connector,
                                         WsTarget target, HeaderList headers, std::chrono::milliseconds limit,
                                         Inbox inbox, std::uint64_t generation) {
  // Exec sandbox preparation finishes before the timer is created, so it does not count against
  // the attempt limit.
  if (auto state = core.exec_state()) {
    auto prepared = prepare_exec_sandbox(state, core.root(), core.gate());
    co_await std::move(prepared);
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto opening = open_socket(std::move(connector), std::move(target), std::move(headers));
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Whichever side finishes first wins; the other is cancelled. A timeout turns into the error
  // "time limit".
  auto raced = co_await (std::move(opening) || std::move(expiry));
  if (raced.index() == 0) {
    inbox.push(AttemptDone{generation, std::move(std::get<0>(raced).outcome)});
  } else {
    inbox.push(AttemptDone{generation, tl::unexpected(std::string("time limit"))});
  }
}

// Stops a session's pump: the actor sets the flag and cancels the timer's wait.
struct PumpStop {
  explicit PumpStop(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  bool stopped = false;
  asio::steady_timer timer;
};

struct SessionEventIn {
  SessionEvent event;
};

boost::asio::awaitable<SessionEventIn> next_session_event(std::shared_ptr<Session> session) {
  SessionEvent event = co_await session->next_event();
  co_return SessionEventIn{std::move(event)};
}

// Hands every event of a session to the actor until the session ends or the pump is stopped;
// then lets go of the session, which drops its connection.
boost::asio::awaitable<void> pump_session(std::shared_ptr<Session> session, Inbox inbox,
                                          std::uint64_t generation, std::shared_ptr<PumpStop> stop) {
  while (!stop->stopped) {
    auto event = next_session_event(session);
    auto stopping = stop->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto woke = co_await (std::move(event) || std::move(stopping));
    // The stop timer never expires by itself, so a wake on its side means the actor cancelled it.
    // The loop then exits on the flag.
    if (stop->stopped || woke.index() != 0) continue;
    SessionEvent& got = std::get<0>(woke).event;
    const bool closed = std::holds_alternative<SessionClosed>(got);
    // The pump ends after forwarding SessionClosed, or when the inbox no longer accepts events.
    if (!inbox.push(SessionNews{generation, std::move(got)}) || closed) co_return;
  }
}

boost::asio::awaitable<void> retry_after(std::shared_ptr<asio::steady_timer> timer, Inbox inbox,
                                         std::uint64_t generation) {
  auto [error] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  // A timer cancelled by drop_current completes with an error, so no RetryDue is queued.
  if (!error) inbox.push(RetryDue{generation});
}

// Runs one request on the core and queues its result with the time it took.
boost::asio::awaitable<void> run_request(BridgeCore core, BridgeMsg msg,
                                         std::optional<boost::json::value> req_id, std::uint64_t started,
                                         std::function<std::uint64_t()> clock, Inbox inbox) {
  auto dispatched = core.dispatch(std::move(msg));
  BridgeResult result = co_await std::move(dispatched);
  // The result always goes through the inbox, so it is sent only if a session can send when the
  // actor handles it.
  inbox.push(Finished{std::move(req_id), elapsed_ms(started, clock()), std::move(result)});
}

class Actor {
 public:
  Actor(asio::any_io_executor executor, asio::any_io_executor strand, ConnectionOptions options, Inbox inbox)
      : executor_(std::move(executor)),
        strand_(std::move(strand)),
        options_(std::move(options)),
        inbox_(std::move(inbox)),
        folder_name_(node_path::basename(options_.core.root())) {
    // Without a wall clock every duration reads 0. Without a random source backoff uses the full
    // delay (r = 1).
    if (!options_.wall_clock_ms) options_.wall_clock_ms = [] { return std::uint64_t{0}; };
    if (!options_.random) options_.random = [] { return 1.0; };
  }

  asio::awaitable<void> loop() {
    for (;;) {
      std::optional<ActorEvent> event = co_await inbox_.pop();
      // A closed inbox means the handle was destroyed; events still queued are discarded.
      if (!event || inbox_.closed()) break;  // the handle is gone
      if (auto* command = std::get_if<Command>(&*event)) {
        on_command(*command);
      } else if (auto* finished = std::get_if<Finished>(&*event)) {
        send_result(*finished);
      } else if (auto* done = std::get_if<AttemptDone>(&*event)) {
        // Outcomes from dropped attempts or superseded sessions carry an old generation and are
        // ignored here, as are events arriving in a different phase.
        if (phase_ == Phase::Connecting && done->generation == generation_)
          attempt_done(std::move(done->outcome));
      } else if (auto* news = std::get_if<SessionNews>(&*event)) {
        if (phase_ == Phase::Open && news->generation == generation_) on_session_event(news->event);
      } else if (auto* due = std::get_if<RetryDue>(&*event)) {
        if (phase_ == Phase::Waiting && due->generation == generation_) start_attempt();
      }
    }
    // On exit, the pending retry is cancelled, the pump is stopped and the session is released.
    drop_current();
    stop_pump();
    session_.reset();
  }

 private:
  enum class Phase { Idle, Connecting, Open, Waiting };

  void report(const Status& status) {
    if (options_.on_status) options_.on_status(status);
  }

  void stop_pump() {
    if (pump_) {
      pump_->stopped = true;
      pump_->timer.cancel();
    }
    pump_.reset();
  }

  // Results and browser-control frames are sent only on an open session that has not begun
  // closing; otherwise they are dropped.
  bool can_send() const { return phase_ == Phase::Open && session_ && !session_->closing(); }

  // Forgets the attempt or retry timer in progress. A dropped attempt runs to its end (at most the
  // attempt limit) and its outcome is ignored.
  void drop_current() {
    // Bumping the generation makes every event from the current attempt or retry stale.
    ++generation_;
    if (retry_timer_) retry_timer_->cancel();
    retry_timer_.reset();
  }

  void on_command(const Command& command) {
    switch (command.kind) {
      case Command::Kind::Connect:
        // A Connect always starts a fresh attempt, even when a session is open or an attempt is in
        // progress.
        user_disconnected_ = false;
        if (session_) {
          // The old session closes in the background; its pump drains it and its news is ignored.
          session_->start_close();
          session_.reset();
          pump_.reset();
        }
        drop_current();
        start_attempt();
        break;
      case Command::Kind::Disconnect:
        // Resetting attempts makes the next backoff start from the base delay.
        user_disconnected_ = true;
        attempts_ = 0;
        options_.core.clear_auto_approve();
        if (phase_ == Phase::Open) {
          // An open session is only asked to close. Its SessionClosed later reaches on_close,
          // which reports closed because user_disconnected_ is set.
          if (!session_->closing()) session_->start_close();
        } else if (phase_ == Phase::Connecting) {
          drop_current();
          phase_ = Phase::Idle;
          report(Status::closed());
        } else {
          drop_current();
          phase_ = Phase::Idle;
        }
        break;
      case Command::Kind::BrowserControl:
        if (can_send()) session_->send_text(frame_text(browser_control_frame(command.flag)));
        break;
    }
  }

  // Reads the headers, finds the target and starts an attempt (or reports an unusable address).
  void start_attempt() {
    // Each attempt gets its own generation, so only its AttemptDone is accepted.
    ++generation_;
    HeaderList headers = options_.headers ? options_.headers() : HeaderList{};
    auto target = ws_target(websocket_url(options_.bridge_url));
    // An unusable bridge address stops the cycle in Idle, with no retry scheduled.
    if (!target) {
      phase_ = Phase::Idle;
      report(Status::invalid_target(options_.bridge_url));
      return;
    }
    asio::co_spawn(strand_,
                   run_attempt(options_.core, options_.connector, std::move(*target), std::move(headers),
                               options_.timing.attempt_limit, inbox_, generation_),
                   asio::detached);
    phase_ = Phase::Connecting;
    report(Status::connecting());
  }

  void attempt_done(AttemptOutcome outcome) {
    // A failed or timed-out attempt is treated as an abnormal close, so it follows the same retry
    // path as a dropped session.
    if (!outcome) {
      on_close(SessionClosed{kCloseAbnormal, std::nullopt});
      return;
    }
    auto hello = hello_frame(options_.device_id, options_.label, folder_name_, options_.host_id,
                             instance_id(), options_.core.capabilities());
    SessionSettings settings;
    settings.ping_interval = options_.timing.ping_interval;
    settings.idle_limit = options_.timing.idle_limit;
    settings.hello_delay = options_.timing.hello_delay;
    session_ = std::make_shared<Session>(std::move(*outcome), frame_text(hello), settings);
    // The pump runs on the actor's strand and shares PumpStop, which lets stop_pump end it.
    pump_ = std::make_shared<PumpStop>(strand_);
    asio::co_spawn(strand_, pump_session(session_, inbox_, generation_, pump_), asio::detached);
    phase_ = Phase::Open;
  }

  void on_session_event(const SessionEvent& event) {
    if (auto* message = std::get_if<SessionMessage>(&event)) {
      on_frame(classify_frame(message->value));
    } else {
      // Only the actor's reference is dropped; the pump finishes on its own after forwarding the
      // close.
      pump_.reset();  // the pump ends by itself after the end
      session_.reset();
      on_close(std::get<SessionClosed>(event));
    }
  }

  void on_frame(Incoming incoming) {
    if (std::holds_alternative<ReadyIn>(incoming)) {
      // A ready frame resets the attempt count, so the next drop backs off from the base delay
      // again.
      attempts_ = 0;
      report(Status::connected(folder_name_));
      auto capabilities = options_.core.capabilities();
      if (std::find(capabilities.begin(), capabilities.end(), "browser") != capabilities.end() &&
          can_send()) {
        session_->send_text(frame_text(browser_control_frame(options_.core.browser_user_control())));
      }
    } else if (auto* request = std::get_if<RequestIn>(&incoming)) {
      std::uint64_t noted = options_.wall_clock_ms();
      // A request refused by the guard is answered at once with the guard's result and its short
      // duration, without being dispatched.
      if (auto refusal = guard_.check(request->msg, static_cast<double>(noted))) {
        send_result(Finished{std::move(request->req_id), elapsed_ms(noted, options_.wall_clock_ms()),
                             std::move(*refusal)});
        return;
      }
      // Each request runs on a strand of its own: requests proceed in parallel, and the races
      // inside one request (an operation against its time limit) stay on one thread at a time.
      asio::co_spawn(asio::make_strand(executor_),
                     run_request(options_.core, std::move(request->msg), std::move(request->req_id), noted,
                                 options_.wall_clock_ms, inbox_),
                     asio::detached);
    } else if (auto* notice = std::get_if<Notice>(&incoming)) {
      if (options_.on_notice) options_.on_notice(*notice);
    } else if (auto* error = std::get_if<ErrorIn>(&incoming)) {
      report(Status::server_error(error->message));
    }
  }

  void send_result(const Finished& finished) {
    if (!can_send()) return;
    session_->send_text(frame_text(result_frame(finished.req_id, finished.duration_ms, finished.result)));
  }

  void on_close(const SessionClosed& closed) {
    phase_ = Phase::Idle;
    // Closes are checked in order: a user disconnect ends in closed, an inactive folder in idle
    // (neither retries), and otherwise the close kind chooses the status and the delay.
    if (user_disconnected_) {
      report(Status::closed());
      return;
    }
    if (options_.active && !options_.active()) {
      report(Status::idle());
      return;
    }
    const std::string reason = closed.reason.value_or(std::string());
    std::chrono::milliseconds delay{0};
    switch (close_kind(closed.code, reason)) {
      case CloseKind::Account:
        report(Status::account(*parse_auth_close_reason(reason)));
        delay = options_.timing.account_retry_delay;
        break;
      case CloseKind::DeviceConflict:
        report(Status::device_conflict());
        delay = options_.timing.max_delay;
        break;
      case CloseKind::Ordinary:
        report(Status::reconnecting());
        // Uses the count before incrementing. With random 1.0 the first retry waits the base
        // delay, the next waits twice that, and so on up to the ceiling.
        delay = backoff_delay(attempts_, options_.timing.base_delay, options_.timing.max_delay,
                              options_.random());
        // Saturates instead of wrapping, so the count never returns to zero on its own.
        if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
        break;
    }
    if (options_.on_retry_delay) options_.on_retry_delay(delay);
    // A new generation for the retry timer, so a RetryDue from any earlier timer is ignored.
    ++generation_;
    phase_ = Phase::Waiting;
    retry_timer_ = std::make_shared<asio::steady_timer>(strand_, delay);
    asio::co_spawn(strand_, retry_after(retry_timer_, inbox_, generation_), asio::detached);
  }

  asio::any_io_executor executor_;
  asio::any_io_executor strand_;
  ConnectionOptions options_;
  Inbox inbox_;
  std::string folder_name_;
  // Checks each incoming request against the wall-clock time of its receipt before it may run.
  RequestGuard guard_;

  Phase phase_ = Phase::Idle;
  // Set by Disconnect and cleared by Connect; it decides whether a close ends the cycle.
  bool user_disconnected_ = false;
  std::uint32_t attempts_ = 0;
  std::uint64_t generation_ = 0;  // of the current attempt, session or retry timer
  std::shared_ptr<Session> session_;
  std::shared_ptr<PumpStop> pump_;
  std::shared_ptr<asio::steady_timer> retry_timer_;
};

asio::awaitable<void> run_actor(std::shared_ptr<Actor> actor) { co_await actor->loop(); }

}  // namespace

struct BridgeConnection::Queue {
  Inbox inbox;
};

// The actor is owned only by its coroutine; the handle keeps just the queue it shares with it.
BridgeConnection::BridgeConnection(asio::any_io_executor executor, ConnectionOptions options)
    : executor_(executor), queue_(std::make_shared<Queue>()) {
  auto strand = asio::make_strand(executor);
  auto actor = std::make_shared<Actor>(executor, strand, std::move(options), queue_->inbox);
  asio::co_spawn(strand, run_actor(std::move(actor)), asio::detached);
}

BridgeConnection::~BridgeConnection() {
  // A handle dropped while its io_context is being torn down (a stopped context) leaves the queue
  // alone: the context's shutdown destroys the actor with everything else, and waking its queue
  // then would touch services already gone.
  if (auto* io = executor_.target<asio::io_context::executor_type>(); io && io->context().stopped()) return;
  // Closing the inbox wakes the actor's pop, and loop() then ends.
  queue_->inbox.close();
}

// Commands are handled one at a time, in the order they were pushed.
void BridgeConnection::connect() { queue_->inbox.push(Command{Command::Kind::Connect, false}); }

void BridgeConnection::disconnect() { queue_->inbox.push(Command{Command::Kind::Disconnect, false}); }

void BridgeConnection::notify_browser_control(bool user) {
  queue_->inbox.push(Command{Command::Kind::BrowserControl, user});
}

}  // namespace skw
