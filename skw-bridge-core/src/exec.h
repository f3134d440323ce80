#pragma once
// Command execution of a connected folder: the settings the helper hands over (`ExecHost`), the
// folder's exec state (`ExecState`: approved tasks, search path, sandbox profiles and git paths, each
// behind its own lock), and the run of an approved "exec" request with the mapping of its end to the
// result members stdout, stderr, exitCode, truncated and timedOut.

#include "skw-bridge-core/src/exec_env.h"
#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/read_scope.h"
#include "skw-bridge-core/src/msg.h"
#include "skw-bridge-core/src/proc.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace skw {

// What the user is asked before a command runs.
struct ConfirmRequest {
  std::string command;
  std::string base;  // the directory the command would run in
  std::optional<std::string> task_id;
};

// The user's answer: run once, run and remember the task, or deny (also every failure to answer).
enum class ConfirmAnswer { ApproveOnce, ApproveTask, Deny };

// Asks the user; the answer is pending until the returned task completes.
using ConfirmCallback = std::function<boost::asio::awaitable<ConfirmAnswer>(ConfirmRequest)>;

inline constexpr std::uint64_t kExecTimeoutMs = 120000;

// The exec settings the helper hands to a folder's core.
struct ExecHost {
  EnvPairs env;  // the helper's environment at start-up
  std::string home;
  std::string support_dir;
  ConfirmCallback confirm;
  std::function<void()> changed;  // the approved-task set changed
  std::uint64_t exec_timeout_ms = kExecTimeoutMs;
  bool sandbox = true;  // false only when SKW_BRIDGE_SANDBOX is exactly "0"
  bool auto_approve = false;
  std::string sandbox_program = default_sandbox_program();
};

// The sandbox of tool runs: off (sandbox disabled), a profile, or missing (sandbox enabled but the
// folder's preparation produced no tool profile).
struct ToolSandbox {
  enum class State { Off, Profile, Missing };
  State state = State::Off;
  std::string profile;  // with `Profile`
};

// The refusal when the sandbox is on but its profile could not be prepared.
inline constexpr std::string_view kSandboxErrorText =
    "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
    "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";

namespace detail {

// A value behind its own lock, held only while the value is copied or replaced.
template <typename T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The search-path slot: the cached path and the asynchronous lock one discovery holds at a time
// (exec_path.cpp).
struct PathSlot;
std::shared_ptr<PathSlot> make_path_slot();

}  // namespace detail

// The exec state of one folder. Created once per core with empty values; the exec preparation of
// each connection replaces the profiles, the read scope and the git paths.
class ExecState {
 public:
  explicit ExecState(ExecHost host);
  ExecState(const ExecState&) = delete;
  ExecState& operator=(const ExecState&) = delete;

  const ExecHost& host() const { return host_; }

  bool task_approved(std::string_view task_id) const;
  // Adds the task, then calls the changed callback.
  void approve_task(std::string task_id);
  // Removes the task; calls the changed callback when it was there.
  void revoke(std::string_view task_id);
  // Empties the set, then calls the changed callback.
  void clear_approved();
  std::size_t approved_count() const;
  // Calls the changed callback (when the helper gave one).
  void changed() const;

  std::optional<std::string> exec_profile() const { return exec_profile_.get(); }
  void set_exec_profile(std::optional<std::string> profile) { exec_profile_.set(std::move(profile)); }
  std::optional<std::string> tool_profile() const { return tool_profile_.get(); }
  void set_tool_profile(std::optional<std::string> profile) { tool_profile_.set(std::move(profile)); }
  std::optional<ReadScope> read_scope() const { return read_scope_.get(); }
  void set_read_scope(std::optional<ReadScope> scope) { read_scope_.set(std::move(scope)); }
  std::optional<GitPaths> git_paths() const { return git_paths_.get(); }
  void set_git_paths(std::optional<GitPaths> paths) { git_paths_.set(std::move(paths)); }
  std::vector<GitPaths> protected_git_dirs() const { return protected_git_dirs_.get(); }
  void set_protected_git_dirs(std::vector<GitPaths> dirs) { protected_git_dirs_.set(std::move(dirs)); }

  // Off when the sandbox is disabled, else the tool profile or missing.
  ToolSandbox tool_sandbox() const;
  // The tool read scope when the sandbox is on, else nothing.
  std::optional<ReadScope> tool_reach() const;

  detail::PathSlot& path_slot() const { return *path_slot_; }

 private:
  const ExecHost host_;
  mutable std::mutex approved_mutex_;
  std::unordered_set<std::string> approved_;
  detail::Guarded<std::optional<std::string>> exec_profile_;
  detail::Guarded<std::optional<std::string>> tool_profile_;
  detail::Guarded<std::optional<ReadScope>> read_scope_;
  detail::Guarded<std::optional<GitPaths>> git_paths_;
  detail::Guarded<std::vector<GitPaths>> protected_git_dirs_;
  std::shared_ptr<detail::PathSlot> path_slot_;
};

// A refused command: ok false, the message, exitCode 126.
[[nodiscard]] BridgeResult refused(std::string message);

// The notice appended to stderr when a command was stopped: by the output cap, or by the time limit
// (named in whole seconds, rounded up, at least 1).
[[nodiscard]] std::string exec_stop_notice(bool cap_exceeded, std::uint64_t time_limit_ms);

// The result of an exec request from how its run ended.
[[nodiscard]] BridgeResult exec_result(ProcOutput output, std::uint64_t time_limit_ms);

// Runs an approved command in `base`: refused when the sandbox is on without an exec profile; the
// search path is discovered from the connected `root`; "/bin/bash -c command", under the sandbox
// program with the exec profile when the sandbox is on; the reduced environment, the exec time
// limit and the 1 MiB output cap.
[[nodiscard]] boost::asio::awaitable<BridgeResult> run_approved_exec(std::shared_ptr<ExecState> state,
                                                                     std::string root, std::string base,
                                                                     std::string command);

}  // namespace skw
