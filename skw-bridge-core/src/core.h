#pragma once
// The request core of one connected folder (`BridgeCore`): its root, gates and time limits, its exec
// state once the helper attached one, the capability list of the hello frame, and the dispatcher
// that turns every request into exactly one `BridgeResult`, including the approval of commands and
// the end of a task.

#include "skw-bridge-core/src/exec.h"
#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/msg.h"
#include "skw-bridge-core/src/timed_fs.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

namespace async {
class BlockingPool;
}  // namespace async

// Reports the end of a task to the companion; the task id is absent when the request had none.
using TaskEndHook = std::function<void(std::optional<std::string> task_id)>;

inline constexpr std::size_t kGeneralGatePermits = 4;
inline constexpr std::size_t kCodeNavGatePermits = 2;

// The time a code-navigation search may take: the smaller of the code-navigation limit and four
// fifths of the file-system limit (the product saturates instead of overflowing; integer division).
[[nodiscard]] std::uint64_t code_nav_budget_ms(std::uint64_t code_nav_timeout_ms,
                                               std::uint64_t fs_timeout_ms);

// The answer of a browser request that reached the browser: always ok true; stdout is the browser
// result as JSON text in its own member order; exitCode 0 when its "ok" is truthy, else 1;
// userControl true when its "userControl" is truthy; policyBlock its "policyBlock" when present.
[[nodiscard]] BridgeResult browser_task_result(const boost::json::object& browser_result);

// A handle on a folder's core: copies share everything. Configure it (`with_exec_host`, the time
// limits) before it is handed to the connection; afterwards every member function may be called
// from any thread, and `dispatch` concurrently. The blocking pool must outlive the core and every
// dispatch.
class BridgeCore {
 public:
  // A core for the folder `root`, canonicalised (links resolved): its failure is the realpath error
  // text for that path. Both gates use `fs_timeout_ms`; the code-navigation and diagnostics limits
  // start at 15000 ms.
  [[nodiscard]] static tl::expected<BridgeCore, std::string> create(async::BlockingPool& pool,
                                                                    std::string_view root,
                                                                    std::uint64_t fs_timeout_ms,
                                                                    TaskEndHook task_end = {});

  // Attaches the exec state built from the helper's exec settings.
  BridgeCore& with_exec_host(ExecHost host);
  BridgeCore& set_code_nav_timeout_ms(std::uint64_t ms);
  BridgeCore& set_diag_timeout_ms(std::uint64_t ms);

  // The canonical path of the connected folder.
  const std::string& root() const;
  std::uint64_t fs_timeout_ms() const;
  std::uint64_t code_nav_timeout_ms() const;
  std::uint64_t diag_timeout_ms() const;
  // The general gate (4 permits) and the code-navigation gate (2 permits).
  const FsGate& gate() const;
  const FsGate& code_nav_gate() const;
  // Nothing until `with_exec_host`.
  const std::shared_ptr<ExecState>& exec_state() const;
  // No core has a browser yet.
  bool has_browser() const;

  // "exec", "read", "write", "list", "listAll", "delete", "task_end", "worktree", "folders",
  // "lsp_diagnostics", "code_nav", "test_runner", "worktree_keep_ignored", then "browser" and
  // "browser_upload" with a browser.
  [[nodiscard]] std::vector<std::string> capabilities() const;

  // Executes one request: refuses a bad field, checks the "folder" base directory, refuses an
  // unsupported kind, then routes the kind. Never fails; every failure is a result.
  [[nodiscard]] boost::asio::awaitable<BridgeResult> dispatch(BridgeMsg msg) const;

  // Forgets every approved task, then calls the changed callback. Nothing without an exec state.
  void clear_auto_approve() const;
  // The number of approved tasks (0 without an exec state).
  [[nodiscard]] std::size_t auto_approved_count() const;
  // The root and the protected git directories of the exec state (none without one).
  [[nodiscard]] GitGuard git_guard() const;

  // The steps of a "task_end" request: the task-end hook is called with the task id, the task's
  // approval is forgotten (the changed callback follows when it was approved), and the browser
  // closes the task's tab.
  void end_task(const std::optional<std::string>& task_id) const;

  // Browser controls; they do nothing on a core without a browser.
  void close_browser_task(std::optional<std::string> task_id) const;
  void stop_browser() const;
  [[nodiscard]] bool browser_user_control() const;
  void set_browser_user_control(bool on) const;

 private:
  struct State;
  explicit BridgeCore(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace skw
