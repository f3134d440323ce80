#pragma once
// Task worktrees: each agent task may get its own git worktree in ".skarrow/worktrees/<task id>"
// of the request's folder, on the branch "skw-task/<first 8 characters of the task id>", so that
// its edits can be diffed and thrown away without touching the user's checkout.
//
// Every git run goes through the tool runner (reduced environment, the tool sandbox when it is on)
// with hooks and the file-system monitor switched off; every file-system step runs on the folder's
// gate with the label "worktree". Nothing is cached between requests: each one re-checks the
// repository and the worktree.

#include "skw-bridge-core/src/exec.h"
#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/msg.h"
#include "skw-bridge-core/src/timed_fs.h"
#include "skw-bridge-core/src/tool_env.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::worktree {

// The label of the gate runs of worktree requests (it names them in the time-out text).
inline constexpr std::string_view kGateLabel = "worktree";
// The time limit of each git run.
inline constexpr std::uint64_t kGitTimeoutMs = 120000;
// The arguments every git run starts with, so that no hook or file-system monitor runs.
inline constexpr std::array<std::string_view, 4> kGitLead = {"-c", "core.fsmonitor=false", "-c",
                                                             "core.hooksPath=/dev/null"};

inline constexpr std::string_view kBadTaskIdText = "잘못된 taskId 형식";
inline constexpr std::string_view kUnsupportedOpText = "지원하지 않는 worktree op: ";
inline constexpr std::string_view kNotRepoText = "git 레포가 아닙니다";
inline constexpr std::string_view kRepoMismatchText =
    "git 디렉터리가 연결할 때와 달라 worktree 연산을 거부했습니다(폴더 재연결 필요).";
inline constexpr std::string_view kNoWorktreeText = "worktree 없음";
inline constexpr std::string_view kAddFailedText = "worktree 생성 실패: ";
inline constexpr std::string_view kDiffFailedText = "diff 실패: ";
// A failed diff names at most this many UTF-16 code units of git's output.
inline constexpr std::size_t kDiffErrorUnits = 200;

// A worktree request ("add", "diff" or "remove" in `msg.op`, with `msg.task_id`) for the folder
// `base` (the request's base directory). `root` is the connected folder; the worktree lives below
// `base`. Git runs use a tool env with an empty search path built from `state`; the repository
// found at connection time is `state->git_paths()`. Failures of tool steps are tool failures
// (exitCode 126 for sandbox refusals).
[[nodiscard]] boost::asio::awaitable<BridgeResult> handle(BridgeMsg msg, std::string root, std::string base,
                                                          std::shared_ptr<ExecState> state, FsGate gate);

// One git run: its standard output when it exited with status 0; otherwise its exit code (when it
// exited by itself) and the reason: git's standard error (or output), the stop notice of a run
// that overran its limits, or the tool runner's refusal.
struct GitRun {
  bool ok = false;
  std::string out;
  std::optional<int> code;
  std::string reason;
};

// Runs git with the lead arguments and `args` in `cwd`. `env` must outlive the run.
[[nodiscard]] boost::asio::awaitable<GitRun> run_git(const ToolEnv& env, std::string cwd,
                                                     std::vector<std::string> args);

// Whether the text is a sandbox refusal of the tool runner (which then reaches the service as is).
[[nodiscard]] bool is_sandbox_refusal(std::string_view text);

// The canonical git directory and common directory of `dir` as git reports them; nothing when git
// fails or a path cannot be canonicalised. The error is a sandbox refusal or the gate's text.
[[nodiscard]] boost::asio::awaitable<tl::expected<std::optional<GitPaths>, std::string>> git_dirs_of(
    const ToolEnv& env, std::string dir, FsGate gate);

// The repository of `folder`: git's answer when it equals `connection` (the repository found at
// connection time) or both of its directories lie within the folder; otherwise the mismatch text,
// or the not-a-repository text when neither git nor the connection knows a repository.
[[nodiscard]] boost::asio::awaitable<tl::expected<GitPaths, std::string>> repo_for(
    const ToolEnv& env, std::string folder, std::optional<GitPaths> connection, FsGate gate);

// The git paths of `worktree` after checking that it is a linked worktree of the folder's
// repository: the same common directory, and its git directory directly in "<common>/worktrees".
// Otherwise the mismatch text (or the error of `repo_for`).
[[nodiscard]] boost::asio::awaitable<tl::expected<GitPaths, std::string>> verify_worktree(
    const ToolEnv& env, std::string folder, std::string worktree, std::optional<GitPaths> connection,
    FsGate gate);

}  // namespace skw::worktree
