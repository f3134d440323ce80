// The developer-tool routes of the dispatcher: worktree, lsp_diagnostics, code_nav and test_runner.

#include "skw-bridge-core/src/core_routes.h"

#include "skw-bridge-core/src/code_nav.h"
#include "skw-bridge-core/src/constants.h"
#include "skw-bridge-core/src/diagnostics.h"
#include "skw-bridge-core/src/scope.h"
#include "skw-bridge-core/src/test_runner.h"
#include "skw-bridge-core/src/tool_env.h"
#include "skw-bridge-core/src/worktree.h"

#include <atomic>
#include <utility>
#include <vector>

namespace skw::core_routes {

namespace {

using Clock = std::chrono::steady_clock;

// Lends the optional request text to `safe_from` as a view. The view points into the optional, so
// each caller keeps the optional inside the same lambda that uses the view.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The answer of the routes that need the exec state when `with_exec_host` was never called. It is
// given before any gate work or tool run.
BridgeResult no_exec_host() { return BridgeResult::failure(std::string(kNoExecHostText)); }

// `started` plus the budget; nothing when that lies beyond what the clock can represent.
std::optional<Clock::time_point> deadline_after(Clock::time_point started, std::uint64_t budget_ms) {
  // The room left between `started` and the clock's maximum, in whole milliseconds rounded toward
  // zero. Comparing the budget with it before adding keeps the addition from overflowing the time
  // point. With 5000 ms of room, a budget of 4999 gives a deadline and 5000 gives none.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - started);
  if (room.count() <= 0 || budget_ms >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return started + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(budget_ms));
}

}  // namespace

// This route only checks for the exec state; `worktree::handle` does the rest with the root, the
// base, the state and the general gate.
boost::asio::awaitable<BridgeResult> worktree(BridgeCore core, BridgeMsg msg, std::string base) {
  std::shared_ptr<ExecState> state = core.exec_state();
  if (!state) co_return no_exec_host();
  auto pending =
      worktree::handle(std::move(msg), core.root(), std::move(base), std::move(state), core.gate());
  co_return co_await std::move(pending);
}

boost::asio::awaitable<BridgeResult> lsp_diagnostics(BridgeCore core, BridgeMsg msg, std::string base) {
  std::shared_ptr<ExecState> state = core.exec_state();
  if (!state) co_return no_exec_host();

  // `base` is copied, not moved, because `collect_with` needs it later. Resolution runs on the
  // general gate, so it is held to the file-system limit. The first path that fails ends the loop,
  // and its error fails the whole request.
  auto resolve = [base,
                  paths = std::move(msg.paths)]() -> tl::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const auto& path : paths) {
      auto scoped = safe_from(base, view_of(path));
      if (!scoped) return tl::unexpected(std::move(scoped.error()));
      resolved.push_back(std::move(*scoped));
    }
    return resolved;
  };
  auto resolving = core.gate().run(std::string(diagnostics::kGateLabel), std::move(resolve));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return BridgeResult::failure(std::move(resolved.error()));

  // The tool environment is built from the exec state and the root. The diagnostics then run under
  // the diagnostics limit and the exec state's tool reach. Their failures go through
  // `tool_failure`, while path failures above are plain failures.
  auto env_pending = tool_env(state, core.root());
  ToolEnv env = co_await std::move(env_pending);
  auto collecting = diagnostics::collect_with(std::move(base), std::move(*resolved), std::move(env),
                                              state->tool_reach(), core.diag_timeout_ms(), core.gate());
  auto collected = co_await std::move(collecting);
  if (!collected) co_return tool_failure(std::move(collected.error()));

  BridgeResult result = BridgeResult::success();
  result.truncated = collected->truncated;
  result.tool_output = std::move(collected->output);
  co_return result;
}

boost::asio::awaitable<BridgeResult> code_nav(BridgeCore core, BridgeMsg msg, std::string base,
                                              Clock::time_point started) {
  // The deadline counts from the dispatcher's `started`, so time spent waiting for a gate permit
  // uses up the budget. With a code-navigation limit of 15000 and a file-system limit of 10000,
  // the budget is min(15000, 8000) = 8000 ms. A deadline beyond the clock's range becomes no
  // deadline.
  const auto deadline =
      deadline_after(started, code_nav_budget_ms(core.code_nav_timeout_ms(), core.fs_timeout_ms()));
  // The lambda owns the base and the request so they live as long as the search. It receives the
  // gate's abandoned flag, and the stop test reads that flag so `code_nav::run` can stop once the
  // gate has given up.
  auto search = [base = std::move(base), msg = std::move(msg),
                 deadline](const std::atomic<bool>& abandoned) -> tl::expected<CodeNavResult, std::string> {
    auto target = safe_from(base, view_of(msg.path));
    if (!target) return tl::unexpected(std::move(target.error()));
    StopTest stop = [&abandoned] { return abandoned.load(); };
    return code_nav::run(base, *target, msg, deadline, stop);
  };
  // This uses the separate two-permit code-navigation gate, so navigation searches never hold the
  // general gate's permits.
  auto pending = core.code_nav_gate().run("code_nav", std::move(search));
  auto found = co_await std::move(pending);
  if (!found) co_return BridgeResult::failure(std::move(found.error()));
  BridgeResult result = BridgeResult::success();
  result.tool_output = std::move(*found);
  co_return result;
}

// Resolves the directory on the general gate, builds the tool environment, then lets
// `test_runner::detect` look for a runner there. Detection failures go through `tool_failure`.
boost::asio::awaitable<BridgeResult> test_runner(BridgeCore core, BridgeMsg msg, std::string base) {
  std::shared_ptr<ExecState> state = core.exec_state();
  if (!state) co_return no_exec_host();

  auto resolve = [base = std::move(base), path = std::move(msg.path)] {
    return safe_from(base, view_of(path));
  };
  auto resolving = core.gate().run(std::string(test_runner::kGateLabel), std::move(resolve));
  auto dir = co_await std::move(resolving);
  if (!dir) co_return BridgeResult::failure(std::move(dir.error()));

  auto env_pending = tool_env(state, core.root());
  ToolEnv env = co_await std::move(env_pending);
  auto detecting = test_runner::detect(std::move(*dir), std::move(env), core.gate());
  auto runner = co_await std::move(detecting);
  if (!runner) co_return tool_failure(std::move(runner.error()));

  BridgeResult result = BridgeResult::success();
  result.tool_output = TestRunnerOutput{std::move(*runner)};
  co_return result;
}

}  // namespace skw::core_routes
