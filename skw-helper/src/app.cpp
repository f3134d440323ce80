/*
 * Runs the helper's message loop: input lines, signals, discovery results, approval requests and
 * approved-task changes all arrive on one unbounded queue and are handled one at a time on a
 * strand. No folder opens until discovery has finished, so connect commands that arrive earlier
 * wait in a list. Each opened folder becomes a Root with its own core and connection, and a
 * replaced or closed root is retired in the background. A folder core's approval question goes out
 * as a numbered confirm event and is answered through a one-shot channel. A quit, the end of input
 * or a signal starts a short grace timer, after which pending approvals are denied and every
 * folder closes.
 */
#include "skw-helper/src/app.h"

#include "skw-bridge-conn/src/connection.h"
#include "skw-bridge-conn/src/device_id.h"
#include "skw-bridge-conn/src/runtime.h"
#include "skw-bridge-conn/src/transport.h"
#include "skw-bridge-core/src/core.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/proc.h"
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
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <list>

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
struct EndpointsFound {
  ServerEndpoints endpoints;
  std::string host_name;
};
struct ApprovalRequest {
  ConfirmRequest request;
  std::string folder;
  async::OneShotSender<ApprovalAnswer> answer;
};
struct ApprovedTasksChanged {};
using Msg = std::variant<InputLine, EndOfInput, ShutdownRequest, EndpointsFound, ApprovalRequest,
                         ApprovedTasksChanged>;
using MsgQueue = async::UnboundedQueue<Msg>;

// Hands input lines to the loop's queue until the loop lets go. The reader thread may outlive
// the loop and its runtime, so it never owns the queue itself.
class InputForwarder {
 public:
  explicit InputForwarder(MsgQueue queue) : queue_(std::move(queue)) {}

  // Returns false once the loop has detached or when the queue refuses the message; the lock keeps
  // a push on the reader thread from racing detach on the loop's executor.
  bool push(Msg msg) {
    std::lock_guard lock(mutex_);
    return queue_ && queue_->push(std::move(msg));
  }

  // Called by the loop on its own executor when it ends.
  void detach() {
    // The local is declared before the lock, so the lock is released first and the queue handle is
    // destroyed afterwards, not while the mutex is held.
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
    // as_tuple turns cancellation into an error value instead of an exception, so cancelling the
    // set from run ends this coroutine through the co_return below.
    auto [error, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    static_cast<void>(number);
    if (error) co_return;
    queue.push(ShutdownRequest{});
  }
}

// The API key, shared by the loop (which replaces it) and every folder's header source.
class Secret {
 public:
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// Discovery and the host-name lookup together; the loop learns both at once.
asio::awaitable<void> discover_endpoints(Discovery discover, std::string server, MsgQueue queue) {
  auto endpoints = discover(std::move(server));
  auto host_name = lookup_host_name();
  // Both awaitables are created first and then awaited together with &&, so the host-name lookup
  // runs alongside discovery and the message is pushed only when both have finished.
  auto both = co_await (std::move(endpoints) && std::move(host_name));
  queue.push(EndpointsFound{std::move(std::get<0>(both)), std::move(std::get<1>(both))});
}

// Only kOnce and kTask approve; kDeny, and any other value, falls through the switch to the final
// Deny.
ConfirmAnswer to_confirm_answer(ApprovalAnswer answer) {
  switch (answer) {
    case ApprovalAnswer::kOnce:
      return ConfirmAnswer::ApproveOnce;
    case ApprovalAnswer::kTask:
      return ConfirmAnswer::ApproveTask;
    case ApprovalAnswer::kDeny:
      break;
  }
  return ConfirmAnswer::Deny;
}

// A folder core's question to the user: travels through the loop to the companion and back. No
// answer (loop gone, channel dropped) is a denial.
asio::awaitable<ConfirmAnswer> ask_user(MsgQueue queue, std::string folder, ConfirmRequest request) {
  auto channel = async::one_shot<ApprovalAnswer>();
  // When the queue no longer accepts messages, the loop has gone and the question is denied at
  // once without waiting.
  if (!queue.push(ApprovalRequest{std::move(request), std::move(folder), std::move(channel.first)})) {
    co_return ConfirmAnswer::Deny;
  }
  std::optional<ApprovalAnswer> answer = co_await channel.second.receive();
  co_return answer ? to_confirm_answer(*answer) : ConfirmAnswer::Deny;
}

using CloseSignal = async::UnboundedQueue<bool>;

// Waits until a retired folder's connection reported its close (at most 35 s), then lets the
// connection go, which ends its actor.
asio::awaitable<void> retire_connection(std::unique_ptr<BridgeConnection> connection, CloseSignal closed) {
  // The timer is created on the coroutine's own executor, the loop's strand, where retire spawns
  // this task, so the race below shares the loop's strand.
  asio::steady_timer limit(co_await asio::this_coro::executor, kRetireLimit);
  auto closing = closed.pop();
  auto expiry = limit.async_wait(asio::as_tuple(asio::use_awaitable));
  // The first of the two to finish cancels the other: a push into `closed` from the connection's
  // status callback, or kRetireLimit (35 s) passing.
  co_await (std::move(closing) || std::move(expiry));
  connection.reset();
}

// One connected folder.
struct Root {
  std::string key;
  BridgeCore core;
  // Shared with the connection's active callback; retire stores false here before disconnecting.
  std::shared_ptr<std::atomic<bool>> active;
  // Pushed by the status callback on a closed or idle status; awaited by retire_connection.
  CloseSignal closed;
  // Null only while the root is being built, and after retire has moved the connection out.
  std::unique_ptr<BridgeConnection> connection;
};

// Its methods run from loop() on the strand. The queue, the input forwarder and the key are held
// through shared handles, so callbacks running elsewhere can reach them without holding the App.
class App {
 public:
  // `executor` is the loop's strand; folder connections get strands of their own on `io`.
  App(AppOptions options, asio::any_io_executor executor, asio::any_io_executor io, async::BlockingPool& pool)
      : options_(std::move(options)), executor_(std::move(executor)), io_(std::move(io)), pool_(pool) {
    if (!options_.discover) {
      options_.discover = [](std::string server) { return skw::discover(std::move(server)); };
    }
    if (!options_.host) options_.host = std::make_shared<const Host>();
  }

  asio::awaitable<int> run() {
    std::shared_ptr<asio::signal_set> signals;
    if (options_.handle_signals) {
      signals = std::make_shared<asio::signal_set>(executor_);
      boost::system::error_code ignored;
      signals->add(SIGTERM, ignored);  // a signal that cannot be registered is left alone
      signals->add(SIGINT, ignored);
      // The forwarder shares ownership of the set, so the set lives as long as that coroutine
      // does, until the cancel in run makes its wait fail.
      asio::co_spawn(executor_, forward_signals(signals, queue_), asio::detached);
    }
    emit(events::global_status(events::kIdleText, events::kIdleCode));
    asio::co_spawn(executor_, discover_endpoints(options_.discover, options_.server, queue_), asio::detached);
    // Input starts only after discovery was spawned, so a connect line can already be waiting in
    // the pending list before the endpoints arrive.
    start_input();

    int code = co_await loop();
    // After loop returns, cancelling the set ends forward_signals, and detaching the forwarder
    // makes every later input push return false.
    if (signals) signals->cancel();
    input_->detach();  // the input reader stops at its next line
    co_return code;
  }

 private:
  void emit(std::string line) { options_.emitter.emit(std::move(line)); }

  void start_input() {
    // The sink captures the forwarder, not the App, so a reader thread that outlives the App still
    // has a live forwarder whose pushes simply fail after detach.
    LineSink sink = [input = input_](std::optional<std::string> line) {
      // A line is pushed as InputLine; nullopt means the input ended and is pushed as EndOfInput,
      // which handle treats as a shutdown request.
      if (line) return input->push(InputLine{std::move(*line)});
      return input->push(EndOfInput{});
    };
    if (options_.start_input) {
      options_.start_input(std::move(sink));
    } else {
      start_line_reader(STDIN_FILENO, std::move(sink));
    }
  }

  // Before a shutdown it just waits on the queue; afterwards each wait races the grace timer
  // against the next message, so messages are still handled during the grace period. The only way
  // out returns 0.
  asio::awaitable<int> loop() {
    for (;;) {
      std::optional<Msg> msg;
      if (shutdown_timer_) {
        auto next =
            co_await (shutdown_timer_->async_wait(asio::as_tuple(asio::use_awaitable)) || queue_.pop());
        // Any completion of the timer wait ends the loop; its error value is not examined.
        if (next.index() == 0) {
          finish_shutdown();
          co_return 0;
        }
        msg = std::move(std::get<1>(next));
      } else {
        msg = co_await queue_.pop();
      }
      // A pop that yields no message is skipped, and the loop waits again.
      if (msg) handle(std::move(*msg));
    }
  }

  // The final branch covers EndOfInput and ShutdownRequest, the two alternatives not tested above.
  void handle(Msg msg) {
    if (auto* line = std::get_if<InputLine>(&msg)) {
      // A line that parse_command rejects is dropped without any event; a parsed command goes to
      // the on overload for its type.
      if (auto command = parse_command(line->text)) std::visit([this](auto& c) { on(c); }, *command);
    } else if (auto* found = std::get_if<EndpointsFound>(&msg)) {
      on_endpoints(std::move(*found));
    } else if (auto* approval = std::get_if<ApprovalRequest>(&msg)) {
      on_approval(std::move(*approval));
    } else if (std::holds_alternative<ApprovedTasksChanged>(msg)) {
      emit(events::auto_approve(approved_count()));
    } else {
      begin_shutdown();  // end of input or a signal
    }
  }

  void on_endpoints(EndpointsFound found) {
    const ServerEndpoints& e = found.endpoints;
    emit(events::endpoints(e.bridge_url, e.web_url, e.discovered));
    bridge_url_ = e.bridge_url;
    host_name_ = std::move(found.host_name);
    endpoints_ready_ = true;
    // The list is moved out and then cleared, because a moved-from deque has an unspecified state;
    // the queued folders then open in the order they arrived.
    auto pending = std::move(pending_folders_);
    pending_folders_.clear();
    for (const auto& folder : pending) open_folder(folder);
  }

  void on_approval(ApprovalRequest approval) {
    // Once shutdown has begun, a new question is denied at once rather than shown, because the
    // pending ones have already been denied.
    if (shutdown_timer_) {
      approval.answer.send(ApprovalAnswer::kDeny);
      return;
    }
    // Ids start at 1 and only grow, so a confirm for an old id finds nothing in
    // pending_approvals_.
    const std::uint64_t id = ++last_approval_id_;
    const ConfirmRequest& r = approval.request;
    std::optional<std::string_view> task_id;
    if (r.task_id) task_id = *r.task_id;
    emit(events::confirm(id, r.command, task_id, r.base, approval.folder, options_.host->sandbox));
    pending_approvals_.emplace(id, std::move(approval.answer));
  }

  std::uint64_t approved_count() const {
    std::uint64_t sum = 0;
    for (const auto& root : roots_) sum += root->core.auto_approved_count();
    return sum;
  }

  void on(cmd::Auth& c) { api_key_->set(std::move(c.api_key)); }

  // Before discovery the folder text is queued as given, duplicates included; open_folder resolves
  // each one later.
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
    // An unknown or already answered id is ignored; the entry is erased before the send, so a
    // second confirm with the same id does nothing.
    if (pending == pending_approvals_.end()) return;
    auto sender = std::move(pending->second);
    pending_approvals_.erase(pending);
    sender.send(c.answer);
  }

  void on(cmd::ClearAutoApprove&) {
    for (const auto& root : roots_) root->core.clear_auto_approve();
  }

  void on(cmd::BrowserControl& c) {
    // Applied to every open root's core and connection; the event is emitted once, even when no
    // root is open.
    for (const auto& root : roots_) {
      root->core.set_browser_user_control(c.user);
      root->connection->notify_browser_control(c.user);
    }
    emit(events::browser_control(c.user));
  }

  void on(cmd::BrowserStop&) {
    for (const auto& root : roots_) root->core.stop_browser();
    emit(events::browser_stopped());
  }

  void on(cmd::Quit&) { begin_shutdown(); }

  // Opens a folder as a root once the endpoints are known; a folder already open is replaced.
  void open_folder(const std::string& folder) {
    if (!endpoints_ready_) return;
    if (api_key_->get().empty()) {
      emit(events::global_status(events::kApiKeyRequiredText, events::kApiKeyRequiredCode));
      return;
    }
    auto resolved = node_realpath(folder);
    if (!resolved) {
      emit_open_failed(resolved.error());
      return;
    }
    const std::string key = *resolved;
    if (connector_->tls_failure()) {
      emit(events::global_status(std::string(kServerErrorPrefix) + *connector_->tls_failure(),
                                 kServerErrorCode));
      return;
    }

    const Host& host = *options_.host;
    Emitter emitter = options_.emitter;
    auto created = BridgeCore::create(pool_, key, host.fs_timeout_ms,
                                      [emitter, key](std::optional<std::string> task_id) {
                                        std::optional<std::string_view> id;
                                        if (task_id) id = *task_id;
                                        emitter.emit(events::task_end(id, key));
                                      });
    if (!created) {
      emit_open_failed(created.error());
      return;
    }
    BridgeCore core = std::move(*created);
    ExecHost exec;
    exec.env = host.env;
    exec.home = host.home;
    exec.support_dir = host.support_dir;
    exec.sandbox = host.sandbox;
    exec.auto_approve = host.auto_approve;
    exec.exec_timeout_ms = kExecTimeoutMs;
    // The confirm hook copies the queue, not the App; ask_user sends each question through the
    // loop and denies it once the loop is gone.
    exec.confirm = [queue = queue_, key](ConfirmRequest request) {
      return ask_user(queue, key, std::move(request));
    };
    exec.changed = [queue = queue_]() mutable { queue.push(ApprovedTasksChanged{}); };
    core.with_exec_host(std::move(exec));
    core.set_code_nav_timeout_ms(host.code_nav_timeout_ms);
    core.set_diag_timeout_ms(host.diag_timeout_ms);

    auto existing = std::find_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r->key == key; });
    std::unique_ptr<Root> replaced;
    // The old root is only moved out here; it is retired below, after the new connection has been
    // built, and its slot in roots_ is reused. roots_ is not changed in between, so `existing`
    // stays valid.
    if (existing != roots_.end()) replaced = std::move(*existing);

    auto capabilities = core.capabilities();
    // Only the first core that reports a "browser" capability is kept; nothing in this class
    // resets browser_owner_, so a later core never takes its place.
    if (!browser_owner_ &&
        std::find(capabilities.begin(), capabilities.end(), "browser") != capabilities.end()) {
      browser_owner_ = core;
    }

    auto root =
        std::make_unique<Root>(Root{key, core, std::make_shared<std::atomic<bool>>(true), {}, nullptr});
    ConnectionOptions o{.core = core};
    o.bridge_url = bridge_url_;
    o.device_id = folder_device_id(host.device_id, key);
    // Host name, a middle dot, then the folder's last path part; for example "laptop · project"
    // for /home/u/project.
    o.label = host_name_ + " · " + node_path::basename(key);
    o.host_id = host.device_id;
    // The key is read from the Secret on each call, so an auth command given after the folder
    // opened reaches this connection the next time headers are built.
    o.headers = [secret = api_key_] { return HeaderList{{"Authorization", "Bearer " + secret->get()}}; };
    o.connector = connector_;
    o.random = system_random_unit;
    o.wall_clock_ms = system_wall_clock_ms;
    o.timing = options_.timing;
    o.on_status = [emitter, key, closed = root->closed](const Status& status) mutable {
      std::optional<std::string_view> arg;
      if (status.arg) arg = *status.arg;
      emitter.emit(events::folder_status(key, status.text, status.code, arg));
      // Closed and idle are the statuses that retire_connection waits for.
      if (status.code == kStatusClosed || status.code == kStatusIdle) closed.push(true);
    };
    o.on_notice = [emitter, key](const Notice& notice) {
      emitter.emit(events::approval_pending(notice.task_id, notice.tool_name, key));
    };
    o.active = [active = root->active] { return active->load(); };
    root->connection = std::make_unique<BridgeConnection>(io_, std::move(o));
    BridgeConnection& connection = *root->connection;

    // The old root is retired before its slot is overwritten; its active flag is already false
    // when the new root takes the slot.
    if (replaced) {
      retire(std::move(replaced));
      *existing = std::move(root);
    } else {
      roots_.push_back(std::move(root));
    }
    emit(events::connected(key));
    // The connected event is emitted before connect is called, so it comes before any status the
    // connection reports.
    connection.connect();
  }

  void emit_open_failed(const std::string& reason) {
    emit(events::global_status(std::string(kFolderOpenFailedPrefix) + reason, kFolderOpenFailedCode, reason));
  }

  // Closes one folder's root, or every root.
  void close_folders(const std::optional<std::string>& folder) {
    // The keys are copied first because close_folder erases from roots_, which would invalidate an
    // iteration over it.
    if (!folder) {
      std::vector<std::string> keys;
      for (const auto& root : roots_) keys.push_back(root->key);
      for (const auto& key : keys) close_folder(key);
      return;
    }
    auto resolved = node_realpath(*folder);
    const std::string wanted = resolved ? *resolved : *folder;
    // The resolved path is tried first. If no root has that key and the text differs, the text is
    // tried as given; for example, a symlink path closes the root keyed by its target.
    if (!close_folder(wanted) && wanted != *folder) close_folder(*folder);
  }

  // Returns false when no root has this key. Otherwise it emits disconnected, then the new
  // approved-task total, then the idle status once the last root is gone.
  bool close_folder(const std::string& key) {
    auto found = std::find_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r->key == key; });
    if (found == roots_.end()) return false;
    std::unique_ptr<Root> root = std::move(*found);
    roots_.erase(found);
    retire(std::move(root));
    emit(events::disconnected(key));
    emit(events::auto_approve(approved_count()));
    if (roots_.empty()) emit(events::global_status(events::kIdleText, events::kIdleCode));
    return true;
  }

  // The root stops being wanted; its connection closes in the background.
  void retire(std::unique_ptr<Root> root) {
    // The active flag is cleared before disconnect is called.
    root->active->store(false);
    root->connection->disconnect();
    // The connection is moved into the task with a copy of `closed`; the Root itself is destroyed
    // when this call returns.
    asio::co_spawn(executor_, retire_connection(std::move(root->connection), root->closed), asio::detached);
  }

  void deny_pending_approvals() {
    // Moved out and cleared, as with the pending folders.
    auto pending = std::move(pending_approvals_);
    pending_approvals_.clear();
    for (auto& [id, sender] : pending) sender.send(ApprovalAnswer::kDeny);
  }

  void begin_shutdown() {
    // A repeated request keeps the first timer, so the grace period counts from the first request.
    if (shutdown_timer_) return;
    deny_pending_approvals();
    shutdown_timer_.emplace(executor_, kShutdownGrace);
  }

  void finish_shutdown() {
    deny_pending_approvals();
    // Closes every root; close_folder emits its events for each one, and the idle status follows
    // the last.
    close_folders(std::nullopt);
  }

  AppOptions options_;
  asio::any_io_executor executor_;
  asio::any_io_executor io_;
  async::BlockingPool& pool_;
  MsgQueue queue_;
  // queue_ is declared above this member, so it is already built when the forwarder copies it.
  std::shared_ptr<InputForwarder> input_ = std::make_shared<InputForwarder>(queue_);
  // Engaged exactly when a shutdown has begun.
  std::optional<asio::steady_timer> shutdown_timer_;
  std::shared_ptr<Secret> api_key_ = std::make_shared<Secret>();
  std::shared_ptr<NetConnector> connector_ = NetConnector::create();
  bool endpoints_ready_ = false;
  std::string bridge_url_;
  std::string host_name_;
  std::vector<std::unique_ptr<Root>> roots_;
  std::uint64_t last_approval_id_ = 0;
  // The first core with a browser; it closes the browser at shutdown.
  std::optional<BridgeCore> browser_owner_;
  std::deque<std::string> pending_folders_;
  std::map<std::uint64_t, async::OneShotSender<ApprovalAnswer>> pending_approvals_;
};

asio::awaitable<int> run_loop(AppOptions options, asio::any_io_executor io, async::BlockingPool& pool) {
  // The App lives in this coroutine's frame, so its members last until run and the loop have
  // finished.
  App app(std::move(options), co_await asio::this_coro::executor, std::move(io), pool);
  int code = co_await app.run();
  co_return code;
}

}  // namespace

asio::awaitable<std::string> lookup_host_name() {
  ProcSpec spec;
  spec.program = "/bin/hostname";
  spec.time_limit_ms = static_cast<std::uint64_t>(kHostNameLimit.count());
  spec.stdin_null = true;
  spec.stderr_null = true;
  ProcOutput output = co_await skw::run(std::move(spec));
  auto* exited = std::get_if<proc_end::Exited>(&output.end);
  // Any end other than a normal exit with code 0 gives "localhost".
  if (!exited || exited->code != 0) co_return std::string("localhost");
  std::string_view text = output.stdout_text;
  const std::string_view space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) co_return std::string("localhost");
  auto last = text.find_last_not_of(space);
  // Only leading and trailing whitespace is removed; for example "box\n" gives "box", with length
  // last - first + 1 = 3.
  co_return std::string(text.substr(first, last - first + 1));
}

int run_app(AsyncRuntime& runtime, AppOptions options) {
  // The loop and the tasks it starts (discovery, signal forwarding, retirements) share one
  // strand: they race timers against other operations, which must not run on two threads at once.
  asio::any_io_executor io = runtime.io().get_executor();
  // The loop runs on a fresh strand of the I/O context, while the folder connections get the plain
  // executor.
  auto done = asio::co_spawn(asio::make_strand(io), run_loop(std::move(options), io, runtime.blocking()),
                             asio::use_future);
  try {
    // get blocks the calling thread; an exception thrown out of the loop becomes invariant_failed
    // instead of propagating.
    return done.get();
  } catch (...) {
    invariant_failed();
  }
}

}  // namespace skw::helper
