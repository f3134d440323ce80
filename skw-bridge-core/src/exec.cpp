/*
 * Keeps one folder's approved-task set and turns a finished command run into an exec result. Each
 * change to the set notifies the host's callback after the set's lock is released.
 * `run_approved_exec` proceeds in order: it refuses when the sandbox is on without an exec
 * profile, discovers the search path, builds the bash invocation, rejects a command that holds a
 * null byte, runs it with the reduced environment, and maps the way the run ended through
 * `exec_result`. The sandbox queries turn the host's sandbox switch and the stored profile or read
 * scope into the values tool runs use.
 */
#include "skw-bridge-core/src/exec.h"

#include "skw-bridge-core/src/exec_path.h"
#include "skw-bridge-core/src/node_error.h"

#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>
#include <variant>

namespace skw {

namespace {

constexpr std::string_view kCapNotice =
    "[출력이 상한(1MB)을 넘어 중단됐습니다 — head·grep 등으로 출력을 줄여 다시 실행하세요]";

// A line feed is added first only when stderr has text that does not end in one, so the notice
// always starts its own line; an empty stderr gets the notice alone.
void append_notice(std::string& stderr_text, std::string_view notice) {
  if (!stderr_text.empty() && stderr_text.back() != '\n') stderr_text += '\n';
  stderr_text += notice;
}

}  // namespace

ExecState::ExecState(ExecHost host) : host_(std::move(host)), path_slot_(detail::make_path_slot()) {}

bool ExecState::task_approved(std::string_view task_id) const {
  std::lock_guard lock(approved_mutex_);
  return approved_.contains(std::string(task_id));
}

void ExecState::approve_task(std::string task_id) {
  {
    std::lock_guard lock(approved_mutex_);
    approved_.insert(std::move(task_id));
  }
  // The callback runs after the lock is released, so it can call back into the set (for example
  // `approved_count`) without deadlocking on the non-recursive mutex. Approving a task that is
  // already in the set still notifies.
  changed();
}

void ExecState::revoke(std::string_view task_id) {
  bool removed = false;
  {
    std::lock_guard lock(approved_mutex_);
    removed = approved_.erase(std::string(task_id)) > 0;
  }
  // Revoking an unknown task changes nothing and stays silent.
  if (removed) changed();
}

void ExecState::clear_approved() {
  {
    std::lock_guard lock(approved_mutex_);
    approved_.clear();
  }
  // Notifies even when the set was already empty.
  changed();
}

std::size_t ExecState::approved_count() const {
  std::lock_guard lock(approved_mutex_);
  return approved_.size();
}

void ExecState::changed() const {
  if (host_.changed) host_.changed();
}

ToolSandbox ExecState::tool_sandbox() const {
  // With the sandbox disabled the result is the default `Off` with an empty profile.
  if (!host_.sandbox) return {};
  auto profile = tool_profile();
  if (!profile) return {ToolSandbox::State::Missing, {}};
  return {ToolSandbox::State::Profile, std::move(*profile)};
}

std::optional<ReadScope> ExecState::tool_reach() const {
  if (!host_.sandbox) return std::nullopt;
  return read_scope();
}

BridgeResult refused(std::string message) {
  BridgeResult result = BridgeResult::failure(std::move(message));
  result.exit_code = 126;
  return result;
}

std::string exec_stop_notice(bool cap_exceeded, std::uint64_t time_limit_ms) {
  if (cap_exceeded) return std::string(kCapNotice);
  // Rounds up to whole seconds, at least 1: 120000 ms gives 120, 1500 ms gives 1 + 1 = 2, and 0 ms
  // gives max(1, 0) = 1.
  std::uint64_t seconds = std::max<std::uint64_t>(1, time_limit_ms / 1000 + (time_limit_ms % 1000 != 0));
  return "[명령이 시간 제한(" + std::to_string(seconds) +
         "초)을 넘어 중단됐습니다 — 끝나지 않거나 오래 걸리는 명령은 범위를 줄이거나 나눠서 실행하세요]";
}

BridgeResult exec_result(ProcOutput output, std::uint64_t time_limit_ms) {
  BridgeResult result = BridgeResult::success();
  std::string stdout_text = std::move(output.stdout_text);
  std::string stderr_text = std::move(output.stderr_text);
  // Stays 1 for every end except `Exited` and a `TimedOut` that carries an exit code.
  std::int32_t exit_code = 1;
  std::visit(
      [&](const auto& end) {
        using End = std::decay_t<decltype(end)>;
        if constexpr (std::is_same_v<End, proc_end::Exited>) {
          exit_code = end.code;
        } else if constexpr (std::is_same_v<End, proc_end::TimedOut>) {
          // A run that hit the time limit but still reported an exit code keeps that code and gets
          // no notice; `timed_out` stays false.
          if (end.exited_with) {
            exit_code = *end.exited_with;
          } else {
            append_notice(stderr_text, exec_stop_notice(false, time_limit_ms));
            result.timed_out = true;
          }
        } else if constexpr (std::is_same_v<End, proc_end::CapExceeded>) {
          append_notice(stderr_text, exec_stop_notice(true, time_limit_ms));
          result.truncated = true;
        } else if constexpr (std::is_same_v<End, proc_end::NotStarted>) {
          // A run that never started reports no output at all, only exit code 1.
          stdout_text.clear();
          stderr_text.clear();
        }
      },
      output.end);
  result.stdout_text = std::move(stdout_text);
  result.stderr_text = std::move(stderr_text);
  result.exit_code = exit_code;
  return result;
}

boost::asio::awaitable<BridgeResult> run_approved_exec(std::shared_ptr<ExecState> state, std::string root,
                                                       std::string base, std::string command) {
  const ExecHost& host = state->host();
  auto profile = state->exec_profile();
  // Checked before path discovery, so a refused command never runs the search-path probes; the
  // refusal carries exit code 126.
  if (host.sandbox && !profile) co_return refused(std::string(kSandboxErrorText));

  std::string path = co_await exec_path(state, std::move(root));

  // The command is the last argument in both forms: index 4 under the sandbox program, index 1 for
  // plain bash.
  Invocation invocation = host.sandbox
                              ? Invocation{host.sandbox_program, {"-p", *profile, "/bin/bash", "-c", command}}
                              : shell_invocation(command);
  // The check comes after the invocation is built so the error names the command's real argument
  // position.
  if (command.find('\0') != std::string::npos) {
    std::size_t index = invocation.args.size() - 1;
    co_return BridgeResult::failure(
        node_error::null_bytes_arg("args[" + std::to_string(index) + "]", command));
  }

  ProcSpec spec;
  spec.program = std::move(invocation.program);
  spec.args = std::move(invocation.args);
  spec.cwd = std::move(base);
  // No extra names are passed, so the version-manager variables used by the path probes never
  // reach the command.
  spec.env = build_exec_env(host.env, path);
  spec.time_limit_ms = host.exec_timeout_ms;
  spec.output_cap = kProcOutputCap;
  ProcOutput output = co_await run(std::move(spec));
  co_return exec_result(std::move(output), host.exec_timeout_ms);
}

}  // namespace skw
