/*
 * Routes bridge requests to file, exec and tool handlers for one connected root. A BridgeCore is a
 * handle to a shared State, so every copy sees the same root, gates, timeouts, optional exec state
 * and task-end hook. create canonicalizes the root, and the with_ and set_ methods fill in the
 * rest. dispatch first refuses a request with a badly typed field, then resolves its optional
 * folder on the general gate into the base directory, and only then picks a route by kind. File
 * requests run their blocking work on the general gate through on_gate.
 */
#include "skw-bridge-core/src/core.h"

#include "skw-bridge-core/src/browser/js_value.h"
#include "skw-bridge-core/src/constants.h"
#include "skw-bridge-core/src/core_routes.h"
#include "skw-bridge-core/src/fs_kinds.h"
#include "skw-bridge-core/src/scope.h"
#include "skw-platform/src/json.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>
#include <utility>

namespace skw {

struct BridgeCore::State {
  // Both gates draw from the same pool with their own permit counts and the same fs time limit, so
  // code navigation does not take the general gate's permits.
  State(async::BlockingPool& pool, std::string canonical_root, std::uint64_t fs_limit, TaskEndHook hook)
      : root(std::move(canonical_root)),
        gate(pool, kGeneralGatePermits, fs_limit),
        code_nav_gate(pool, kCodeNavGatePermits, fs_limit),
        fs_timeout_ms(fs_limit),
        task_end(std::move(hook)) {}

  std::string root;
  // Null until with_exec_host runs; the members below that use it check for null first.
  std::shared_ptr<ExecState> exec;
  FsGate gate;
  FsGate code_nav_gate;
  std::uint64_t fs_timeout_ms;
  std::uint64_t code_nav_timeout_ms = kDefaultTimeoutMs;
  std::uint64_t diag_timeout_ms = kDefaultTimeoutMs;
  TaskEndHook task_end;
};

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::string concat(std::string_view head, std::string_view tail) {
  std::string text(head);
  text += tail;
  return text;
}

// Runs `op` on `gate`; its error (or the gate's) is a failure, its value goes into a success result
// through `fill`.
template <typename Op, typename Fill>
boost::asio::awaitable<BridgeResult> on_gate(FsGate gate, std::string label, Op op, Fill fill) {
  auto pending = gate.run(std::move(label), std::move(op));
  auto outcome = co_await std::move(pending);
  if (!outcome) co_return BridgeResult::failure(std::move(outcome.error()));
  BridgeResult result = BridgeResult::success();
  // The gate's value type decides how fill is called: void operations such as write and delete
  // give fill only the result.
  if constexpr (std::is_void_v<typename decltype(outcome)::value_type>) {
    fill(result);
  } else {
    fill(result, std::move(*outcome));
  }
  co_return result;
}

// No core has a browser yet, so every browser request gets the no-browser refusal.
BridgeResult browser_route(const BridgeCore&) { return BridgeResult::failure(std::string(kNoBrowserText)); }

boost::asio::awaitable<BridgeResult> file_route(BridgeCore core, BridgeMsg msg, std::string base) {
  const FsGate& gate = core.gate();
  switch (msg.kind) {
    case BridgeKind::Read: {
      // Each job captures base and the request's fields by value, so it does not depend on msg or
      // the coroutine frame while it runs on the gate.
      auto op = [base, path = msg.path] { return read(base, view_of(path)); };
      auto fill = [](BridgeResult& result, std::string content) { result.content = std::move(content); };
      auto pending = on_gate(gate, "read", std::move(op), fill);
      co_return co_await std::move(pending);
    }
    case BridgeKind::Write: {
      auto op = [base, path = msg.path, content = msg.content_b64, guard = core.git_guard()] {
        return write(base, view_of(path), view_of(content), guard);
      };
      auto pending = on_gate(gate, "write", std::move(op), [](BridgeResult&) {});
      co_return co_await std::move(pending);
    }
    case BridgeKind::List: {
      auto op = [base, path = msg.path] { return list(base, view_of(path)); };
      auto fill = [](BridgeResult& result, std::vector<std::string> names) {
        result.entries = std::move(names);
      };
      auto pending = on_gate(gate, "list", std::move(op), fill);
      co_return co_await std::move(pending);
    }
    case BridgeKind::ListAll: {
      auto op = [base] { return list_all(base); };
      auto fill = [](BridgeResult& result, std::vector<std::string> paths) {
        result.entries = std::move(paths);
      };
      auto pending = on_gate(gate, "listAll", std::move(op), fill);
      co_return co_await std::move(pending);
    }
    case BridgeKind::Delete: {
      auto op = [base, path = msg.path, guard = core.git_guard()] {
        return delete_path(base, view_of(path), guard);
      };
      auto pending = on_gate(gate, "delete", std::move(op), [](BridgeResult&) {});
      co_return co_await std::move(pending);
    }
    case BridgeKind::Folders: {
      // Scoped to the connected root, not to the base directory.
      auto op = [root = core.root(), path = msg.path] { return folders(root, view_of(path)); };
      auto fill = [](BridgeResult& result, FolderList list) {
        result.entries = std::move(list.paths);
        // truncated is set only when the listing was cut, and left untouched otherwise.
        if (list.truncated) result.truncated = true;
      };
      auto pending = on_gate(gate, "folders", std::move(op), fill);
      co_return co_await std::move(pending);
    }
    default:
      // Reached only if a kind without a file operation is routed here; dispatch_request sends
      // only the six file kinds.
      co_return BridgeResult::failure(std::string(kInternalErrorText));
  }
}

boost::asio::awaitable<BridgeResult> dispatch_request(BridgeCore core, BridgeMsg msg) {
  // The start time is taken before the folder check and handed to the code_nav route, so the time
  // spent resolving the folder is included in what that route sees.
  const auto started = std::chrono::steady_clock::now();
  if (msg.bad_field) co_return BridgeResult::failure(concat(kBadFieldPrefix, *msg.bad_field));

  std::string base = core.root();
  // Without a folder the base is the canonical root. With one, resolve_base runs on the general
  // gate, and its refusal ends every kind of request, TaskEnd and unsupported kinds included.
  if (msg.folder) {
    auto check = [root = core.root(), folder = *msg.folder] { return resolve_base(root, folder); };
    auto pending = core.gate().run(std::string(kBaseCheckLabel), std::move(check));
    auto resolved = co_await std::move(pending);
    if (!resolved) co_return BridgeResult::failure(std::move(resolved.error()));
    base = std::move(*resolved);
  }

  switch (msg.kind) {
    case BridgeKind::Unsupported:
      co_return BridgeResult::failure(concat(kUnsupportedKindPrefix, msg.kind_text));
    case BridgeKind::Exec: {
      auto pending = core_routes::exec(core, std::move(msg), std::move(base));
      co_return co_await std::move(pending);
    }
    case BridgeKind::Read:
    case BridgeKind::Write:
    case BridgeKind::List:
    case BridgeKind::ListAll:
    case BridgeKind::Delete:
    case BridgeKind::Folders: {
      auto pending = file_route(core, std::move(msg), std::move(base));
      co_return co_await std::move(pending);
    }
    case BridgeKind::TaskEnd:
      // Ending a task needs no gate: the hook, approval revocation and browser close run inline.
      core.end_task(msg.task_id);
      co_return BridgeResult::success();
    case BridgeKind::Worktree: {
      auto pending = core_routes::worktree(core, std::move(msg), std::move(base));
      co_return co_await std::move(pending);
    }
    case BridgeKind::LspDiagnostics: {
      auto pending = core_routes::lsp_diagnostics(core, std::move(msg), std::move(base));
      co_return co_await std::move(pending);
    }
    case BridgeKind::CodeNav: {
      auto pending = core_routes::code_nav(core, std::move(msg), std::move(base), started);
      co_return co_await std::move(pending);
    }
    case BridgeKind::TestRunner: {
      auto pending = core_routes::test_runner(core, std::move(msg), std::move(base));
      co_return co_await std::move(pending);
    }
    case BridgeKind::Browser:
      co_return browser_route(core);
  }
  // Reached only when msg.kind holds a value outside the enumerators handled above.
  co_return BridgeResult::failure(std::string(kInternalErrorText));
}

}  // namespace

std::uint64_t code_nav_budget_ms(std::uint64_t code_nav_timeout_ms, std::uint64_t fs_timeout_ms) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Four fifths of the fs timeout, computed without overflow: above max/4 the product is replaced
  // by max. Example: fs 10000 ms and code_nav 30000 ms give min(30000, 8000) = 8000.
  const std::uint64_t four_fifths = (fs_timeout_ms > kMax / 4 ? kMax : fs_timeout_ms * 4) / 5;
  return std::min(code_nav_timeout_ms, four_fifths);
}

BridgeResult browser_task_result(const boost::json::object& browser_result) {
  BridgeResult result = BridgeResult::success();
  // The whole browser result becomes stdout as JSON, and the exit code is 0 when its ok is truthy
  // by script rules, else 1.
  result.stdout_text = json::write_ordered(boost::json::value(browser_result));
  result.exit_code = browser::js_truthy(browser_result.if_contains("ok")) ? 0 : 1;
  if (browser::js_truthy(browser_result.if_contains("userControl"))) result.user_control = true;
  // policyBlock is copied as it is, whatever its type, and only when present.
  if (const auto* block = browser_result.if_contains("policyBlock")) result.policy_block = *block;
  return result;
}

BridgeCore::BridgeCore(std::shared_ptr<State> state) : state_(std::move(state)) {}

tl::expected<BridgeCore, std::string> BridgeCore::create(async::BlockingPool& pool, std::string_view root,
                                                         std::uint64_t fs_timeout_ms, TaskEndHook task_end) {
  // The root is canonicalized once, so root() and every guard built from it use the resolved path;
  // a failing realpath refuses creation with its text.
  auto canonical = realpath(root);
  if (!canonical) return tl::unexpected(std::move(canonical.error()));
  return BridgeCore(std::make_shared<State>(pool, std::move(*canonical), fs_timeout_ms, std::move(task_end)));
}

BridgeCore& BridgeCore::with_exec_host(ExecHost host) {
  // A second call replaces the exec state with a fresh one built from the new host.
  state_->exec = std::make_shared<ExecState>(std::move(host));
  return *this;
}

BridgeCore& BridgeCore::set_code_nav_timeout_ms(std::uint64_t ms) {
  state_->code_nav_timeout_ms = ms;
  return *this;
}

BridgeCore& BridgeCore::set_diag_timeout_ms(std::uint64_t ms) {
  state_->diag_timeout_ms = ms;
  return *this;
}

const std::string& BridgeCore::root() const { return state_->root; }
std::uint64_t BridgeCore::fs_timeout_ms() const { return state_->fs_timeout_ms; }
std::uint64_t BridgeCore::code_nav_timeout_ms() const { return state_->code_nav_timeout_ms; }
std::uint64_t BridgeCore::diag_timeout_ms() const { return state_->diag_timeout_ms; }
const FsGate& BridgeCore::gate() const { return state_->gate; }
const FsGate& BridgeCore::code_nav_gate() const { return state_->code_nav_gate; }
const std::shared_ptr<ExecState>& BridgeCore::exec_state() const { return state_->exec; }
// Always false here, so capabilities never lists the browser entries and browser requests are
// refused.
bool BridgeCore::has_browser() const { return false; }

std::vector<std::string> BridgeCore::capabilities() const {
  std::vector<std::string> list = {"exec",
                                   "read",
                                   "write",
                                   "list",
                                   "listAll",
                                   "delete",
                                   "task_end",
                                   "worktree",
                                   "folders",
                                   "lsp_diagnostics",
                                   "code_nav",
                                   "test_runner",
                                   "worktree_keep_ignored"};
  if (has_browser()) {
    list.emplace_back("browser");
    list.emplace_back("browser_upload");
  }
  return list;
}

// The handle is copied into the coroutine, so the shared state lives as long as the request even
// if this core is destroyed.
boost::asio::awaitable<BridgeResult> BridgeCore::dispatch(BridgeMsg msg) const {
  return dispatch_request(*this, std::move(msg));
}

void BridgeCore::clear_auto_approve() const {
  if (state_->exec) state_->exec->clear_approved();
}

std::size_t BridgeCore::auto_approved_count() const {
  // Zero without an exec host.
  return state_->exec ? state_->exec->approved_count() : 0;
}

GitGuard BridgeCore::git_guard() const {
  // The guard is rebuilt on each call from the root and the exec state's protected git
  // directories, so later changes to those directories reach new jobs; without exec its protected
  // list is empty.
  GitGuard guard{state_->root, {}};
  if (state_->exec) guard.protected_dirs = state_->exec->protected_git_dirs();
  return guard;
}

void BridgeCore::end_task(const std::optional<std::string>& task_id) const {
  // The hook hears of every end, even without a task id; approvals are revoked only for a named
  // task, and the browser task is closed last.
  if (state_->task_end) state_->task_end(task_id);
  if (state_->exec && task_id) state_->exec->revoke(*task_id);
  close_browser_task(task_id);
}

// Browser operations do nothing in a core without a browser.
void BridgeCore::close_browser_task(std::optional<std::string>) const {}
void BridgeCore::stop_browser() const {}
bool BridgeCore::browser_user_control() const { return false; }
void BridgeCore::set_browser_user_control(bool) const {}

}  // namespace skw
