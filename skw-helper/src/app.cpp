#include "skw-helper/src/app.h"

#include "skw-helper/src/async_runtime.h"
#include "skw-helper/src/commands.h"
#include "skw-helper/src/events.h"
#include "skw-platform/src/async.h"
#include "skw-platform/src/invariant.h"

#include <unistd.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace skw::helper {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Messages of the loop's queue.
struct InputLine {
  std::string text;
};
struct EndOfInput {};
struct ShutdownRequest {};
using Msg = std::variant<InputLine, EndOfInput, ShutdownRequest>;
using MsgQueue = async::UnboundedQueue<Msg>;

// Hands input lines to the loop's queue until the loop lets go. The reader thread may outlive
// the loop and its runtime, so it never owns the queue itself.
class InputForwarder {
 public:
  explicit InputForwarder(MsgQueue queue) : queue_(std::move(queue)) {}

  bool push(Msg msg) {
    std::lock_guard lock(mutex_);
    return queue_ && queue_->push(std::move(msg));
  }

  // Called by the loop on its own executor when it ends.
  void detach() {
    std::optional<MsgQueue> queue;
    std::lock_guard lock(mutex_);
    queue.swap(queue_);
  }

 private:
  std::mutex mutex_;
  std::optional<MsgQueue> queue_;
};

// Every delivery of SIGTERM or SIGINT queues a shutdown request until the set is cancelled.
asio::awaitable<void> forward_signals(std::shared_ptr<asio::signal_set> signals, MsgQueue queue) {
  for (;;) {
    auto [error, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    static_cast<void>(number);
    if (error) co_return;
    queue.push(ShutdownRequest{});
  }
}

class App {
 public:
  App(AppOptions options, asio::any_io_executor executor)
      : options_(std::move(options)), executor_(std::move(executor)) {}

  asio::awaitable<int> run() {
    std::shared_ptr<asio::signal_set> signals;
    if (options_.handle_signals) {
      signals = std::make_shared<asio::signal_set>(executor_);
      boost::system::error_code ignored;
      signals->add(SIGTERM, ignored);  // a signal that cannot be registered is left alone
      signals->add(SIGINT, ignored);
      asio::co_spawn(executor_, forward_signals(signals, queue_), asio::detached);
    }
    emit(events::global_status(events::kIdleText, events::kIdleCode));
    start_input();

    int code = co_await loop();
    if (signals) signals->cancel();
    input_->detach();  // the input reader stops at its next line
    co_return code;
  }

 private:
  void emit(std::string line) { options_.emitter.emit(std::move(line)); }

  void start_input() {
    LineSink sink = [input = input_](std::optional<std::string> line) {
      if (line) return input->push(InputLine{std::move(*line)});
      return input->push(EndOfInput{});
    };
    if (options_.start_input) {
      options_.start_input(std::move(sink));
    } else {
      start_line_reader(STDIN_FILENO, std::move(sink));
    }
  }

  asio::awaitable<int> loop() {
    for (;;) {
      std::optional<Msg> msg;
      if (shutdown_timer_) {
        auto next =
            co_await (shutdown_timer_->async_wait(asio::as_tuple(asio::use_awaitable)) || queue_.pop());
        if (next.index() == 0) {
          finish_shutdown();
          co_return 0;
        }
        msg = std::move(std::get<1>(next));
      } else {
        msg = co_await queue_.pop();
      }
      if (msg) handle(std::move(*msg));
    }
  }

  void handle(Msg msg) {
    if (auto* line = std::get_if<InputLine>(&msg)) {
      if (auto command = parse_command(line->text)) std::visit([this](auto& c) { on(c); }, *command);
    } else {
      begin_shutdown();  // end of input or a signal
    }
  }

  void on(cmd::Auth& c) { api_key_ = std::move(c.api_key); }

  void on(cmd::Connect& c) {
    if (!endpoints_ready_) {
      pending_folders_.push_back(std::move(c.folder));
      return;
    }
    open_folder(c.folder);
  }

  void on(cmd::Disconnect& c) { close_folders(c.folder); }

  void on(cmd::Confirm& c) {
    auto pending = pending_approvals_.find(c.id);
    if (pending == pending_approvals_.end()) return;
    auto sender = std::move(pending->second);
    pending_approvals_.erase(pending);
    sender.send(c.answer);
  }

  void on(cmd::ClearAutoApprove&) {}

  void on(cmd::BrowserControl& c) { emit(events::browser_control(c.user)); }

  void on(cmd::BrowserStop&) { emit(events::browser_stopped()); }

  void on(cmd::Quit&) { begin_shutdown(); }

  // Opens a folder as a root once the endpoints are known. No folder connection exists in this
  // build, so nothing is opened.
  void open_folder(const std::string&) {}

  // Closes one folder's root, or every root. No root can be open in this build.
  void close_folders(const std::optional<std::string>&) {}

  void deny_pending_approvals() {
    auto pending = std::move(pending_approvals_);
    pending_approvals_.clear();
    for (auto& [id, sender] : pending) sender.send(ApprovalAnswer::kDeny);
  }

  void begin_shutdown() {
    if (shutdown_timer_) return;
    deny_pending_approvals();
    shutdown_timer_.emplace(executor_, kShutdownGrace);
  }

  void finish_shutdown() {
    deny_pending_approvals();
    close_folders(std::nullopt);
  }

  AppOptions options_;
  asio::any_io_executor executor_;
  MsgQueue queue_;
  std::shared_ptr<InputForwarder> input_ = std::make_shared<InputForwarder>(queue_);
  std::optional<asio::steady_timer> shutdown_timer_;
  std::string api_key_;
  bool endpoints_ready_ = false;
  std::deque<std::string> pending_folders_;
  std::map<std::uint64_t, async::OneShotSender<ApprovalAnswer>> pending_approvals_;
};

}  // namespace

int run_app(AsyncRuntime& runtime, AppOptions options) {
  auto done = asio::co_spawn(
      runtime.io(),
      [options = std::move(options)]() mutable -> asio::awaitable<int> {
        App app(std::move(options), co_await asio::this_coro::executor);
        co_return co_await app.run();
      },
      asio::use_future);
  try {
    return done.get();
  } catch (...) {
    invariant_failed();
  }
}

}  // namespace skw::helper
