/*
 * Handles a task's git worktree requests. `handle` checks the task id and the op, then builds one
 * Request holding the path-less tool env, the gate, the base folder, the connected git paths, and
 * the branch and location derived from the task id. It dispatches to add, diff or remove_worktree.
 * Every git call goes through `run_git`, and every file step runs on the gate. `add` verifies the
 * repository and the scope, serialises work per branch with BranchLock, and records the base
 * commit, undoing partial work through `fail_add`. diff and remove first confirm that the worktree
 * exists and belongs to the connected repository, then compare against that recorded base commit.
 */
#include "skw-bridge-core/src/worktree.h"

#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"
#include "skw-bridge-core/src/scope.h"
#include "skw-bridge-core/src/worktree_fs.h"
#include "skw-bridge-core/src/worktree_status.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

namespace skw::worktree {

namespace {

namespace asio = boost::asio;

// The refusal when a request arrives without the folder's exec state.
constexpr std::string_view kNoExecHostText = "exec 호스트가 설정되지 않았습니다";

// What every operation of one request works with. Lives in the frame of `handle`.
struct Request {
  ToolEnv env;
  FsGate gate;
  std::string folder;  // the request's base directory
  // The connected repository's paths from the exec state; `repo_for` accepts the folder's
  // repository when it equals these or lies wholly inside the folder.
  std::optional<GitPaths> connection;
  std::string branch;
  std::string location;  // relative to the folder
  // Equals join(base, location); git is run with this path as its working directory for steps
  // inside the worktree.
  std::string path;      // absolute
};

// Every file step here carries the same label, so any gate time-out message names kGateLabel.
template <typename Op>
auto on_gate(const FsGate& gate, Op op) {
  return gate.run(std::string(kGateLabel), std::move(op));
}

// For "abc\r\ndef" this gives "abc"; text with no newline is returned whole.
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Why a git run that did not exit with status 0 failed.
std::string failure_reason(const ProcOutput& output, std::string_view sub) {
  // The checks run in order: a time-out with no exit status, then the output cap, then a failure
  // to start. A timed-out run that still exited falls through to the stderr, stdout and exit-code
  // texts below.
  if (const auto* timed_out = std::get_if<proc_end::TimedOut>(&output.end);
      timed_out && !timed_out->exited_with)
    return exec_stop_notice(false, kGitTimeoutMs);
  if (std::holds_alternative<proc_end::CapExceeded>(output.end)) return exec_stop_notice(true, kGitTimeoutMs);
  if (const auto* not_started = std::get_if<proc_end::NotStarted>(&output.end))
    return node_error::format(not_started->os_errno, "spawn git");
  if (std::string err = js_trim(output.stderr_text); !err.empty()) return err;
  if (std::string out = js_trim(output.stdout_text); !out.empty()) return out;
  // For sub "diff", exit code 128 and empty output, this gives "git diff: exit code 128".
  if (auto code = exit_code_of(output.end))
    return "git " + std::string(sub) + ": exit code " + std::to_string(*code);
  return "git " + std::string(sub) + ": no exit status";
}

// Accepts 4 to 64 hex digits in either case, so a 40- or 64-digit commit id passes, while "" or
// "HEAD" does not.
bool is_hex_sha(std::string_view text) {
  return text.size() >= 4 && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The text of a failed step: a sandbox refusal as it is, anything else after `prefix`.
std::string prefixed(std::string_view prefix, std::string reason) {
  // A refusal is kept without the prefix so that `tool_failure` still recognises it and sets exit
  // code 126.
  if (is_sandbox_refusal(reason)) return reason;
  return std::string(prefix) + reason;
}

// Serialises the adds of one branch of one repository within this process (two task ids sharing
// their first 8 characters, added at the same time): each add then sees whether the branch existed
// before it, and the clean-up of a losing add never deletes the branch the winner just created.
class BranchLock {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // The registry maps each key to a weak channel with room for one message. The first sender's
  // async_send completes at once; later senders suspend until the holder's destructor empties the
  // slot. Expired entries are pruned on every acquire, under the static mutex.
  static asio::awaitable<BranchLock> acquire(std::string key) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Channel> channel;
    {
      std::lock_guard lock(mutex());
      auto& locks = registry();
      std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
      channel = locks[key].lock();
      if (!channel) {
        channel = std::make_shared<Channel>(executor, 1);
        locks[key] = channel;
      }
    }
    // Completes immediately when the slot is free; otherwise waits until the current holder's
    // destructor receives.
    co_await channel->async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return BranchLock(std::move(channel));
  }

  // A moved-from lock holds no channel, so its destructor releases nothing.
  BranchLock(BranchLock&& other) noexcept : channel_(std::move(other.channel_)) {}
  BranchLock& operator=(BranchLock&&) = delete;
  ~BranchLock() {
    // Taking the buffered message frees the slot, which lets one suspended sender complete and
    // become the next holder.
    if (channel_) channel_->try_receive([](boost::system::error_code) {});
  }

 private:
  explicit BranchLock(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  // Weak entries keep a channel alive only while some holder or waiter owns it.
  static std::map<std::string, std::weak_ptr<Channel>>& registry() {
    static std::map<std::string, std::weak_ptr<Channel>> instance;
    return instance;
  }

  std::shared_ptr<Channel> channel_;
};

// The canonical git directory of a worktree, or why it cannot be had.
asio::awaitable<tl::expected<std::string, std::string>> meta_dir(const Request& r) {
  auto running = run_git(r.env, r.path, {"rev-parse", "--absolute-git-dir"});
  GitRun run = co_await std::move(running);
  if (!run.ok) co_return tl::unexpected(std::move(run.reason));
  // The first output line is canonicalised on the gate, and a realpath error is passed through as
  // the answer.
  auto canonicalise = [line = first_line(run.out)] { return realpath(line); };
  auto pending = on_gate(r.gate, std::move(canonicalise));
  co_return co_await std::move(pending);
}

// Whether the worktree directory exists (the gate's error when the check could not run).
asio::awaitable<tl::expected<bool, std::string>> worktree_exists(const Request& r) {
  auto check = [path = r.path] { return exists(path); };
  auto pending = on_gate(r.gate, std::move(check));
  co_return co_await std::move(pending);
}

// What a failed add has to undo.
struct AddProgress {
  // These default to true, so a failure before they are known makes `fail_add` neither remove the
  // path nor delete the branch.
  bool branch_existed = true;  // before the add, or unknown
  bool path_existed = true;    // something was at the worktree path before the add
  bool added = false;          // `git worktree add` succeeded
};

// Undoes a failed add: the worktree it registered, the branch it created and the directory tree it
// made; what existed before the add is left alone.
asio::awaitable<BridgeResult> fail_add(const Request& r, AddProgress progress, std::string reason) {
  // The worktree is removed when git added it, or when the path was new and a partial add may have
  // registered it. Failures of these undo steps are ignored.
  if (progress.added || !progress.path_existed) {
    auto removing = run_git(r.env, r.folder, {"worktree", "remove", "--force", r.path});
    static_cast<void>(co_await std::move(removing));
  }
  if (!progress.branch_existed) {
    auto deleting = run_git(r.env, r.folder, {"branch", "-D", r.branch});
    static_cast<void>(co_await std::move(deleting));
  }
  // The directory tree is cleaned up only when nothing stood at the path before the add.
  if (!progress.path_existed) {
    auto cleanup = [path = r.path] { cleanup_failed_add(path); };
    auto pending = on_gate(r.gate, std::move(cleanup));
    static_cast<void>(co_await std::move(pending));
  }
  co_return tool_failure(prefixed(kAddFailedText, std::move(reason)));
}

asio::awaitable<BridgeResult> add(const Request& r) {
  auto checking_repo = repo_for(r.env, r.folder, r.connection, r.gate);
  auto repo = co_await std::move(checking_repo);
  if (!repo) co_return tool_failure(std::move(repo.error()));

  auto asking_inside = run_git(r.env, r.folder, {"rev-parse", "--is-inside-work-tree"});
  GitRun inside = co_await std::move(asking_inside);
  // A sandbox refusal keeps its own text; any other failure, or output other than "true", answers
  // kNotRepoText.
  if (is_sandbox_refusal(inside.reason)) co_return tool_failure(std::move(inside.reason));
  if (!inside.ok || js_trim(inside.out) != "true") co_return BridgeResult::failure(std::string(kNotRepoText));

  auto asking_prefix = run_git(r.env, r.folder, {"rev-parse", "--show-prefix"});
  GitRun prefix_run = co_await std::move(asking_prefix);
  if (!prefix_run.ok)
    co_return tool_failure(is_sandbox_refusal(prefix_run.reason) ? std::move(prefix_run.reason)
                                                                 : std::string(kNotRepoText));
  // The folder's position inside the repository is mirrored inside the worktree. For example,
  // location "L" with prefix "sub/dir/" gives worktree_rel "L/sub/dir".
  std::string prefix = first_line(prefix_run.out);
  while (prefix.ends_with('/')) prefix.pop_back();
  std::string worktree_rel = prefix.empty() ? r.location : r.location + "/" + prefix;

  // The scope is checked on the gate before anything is created.
  auto scope = [folder = r.folder, location = r.location] { return check_scope(folder, location); };
  auto scoping = on_gate(r.gate, std::move(scope));
  if (auto scoped = co_await std::move(scoping); !scoped) co_return tool_failure(std::move(scoped.error()));

  AddProgress progress;
  // A NUL byte cannot occur in a path, so it separates the common directory from the branch
  // without ambiguity. The lock is held until `add` returns, across the branch check, the add and
  // any undo.
  auto locking = BranchLock::acquire(repo->common_dir + '\0' + r.branch);
  const BranchLock branch_lock = co_await std::move(locking);
  auto verifying = run_git(r.env, r.folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + r.branch});
  GitRun verify = co_await std::move(verifying);
  // Only a clean "no such ref" (status 1) counts as absent; anything unclear keeps the branch.
  progress.branch_existed = verify.ok || verify.code != 1;

  // Makes the worktrees directory through `safe_from` and `make_dirs`, then reports
  // `lexists(path)`, so even a dangling link at the path counts as existing.
  auto parent = [folder = r.folder, path = r.path]() -> tl::expected<bool, std::string> {
    auto scoped = safe_from(folder, kWorktreesDir);
    if (!scoped) return tl::unexpected(std::move(scoped.error()));
    if (auto made = make_dirs(*scoped); !made)
      return tl::unexpected(std::string(kAddFailedText) + made.error());
    return posix_fs::lexists(path);
  };
  auto making_parent = on_gate(r.gate, std::move(parent));
  auto path_existed = co_await std::move(making_parent);
  if (!path_existed) co_return tool_failure(std::move(path_existed.error()));
  progress.path_existed = *path_existed;

  // `-b` creates the branch; git fails when it already exists, and `fail_add` then leaves the
  // branch alone because `branch_existed` holds.
  auto adding = run_git(r.env, r.folder, {"worktree", "add", r.path, "-b", r.branch});
  GitRun added = co_await std::move(adding);
  std::optional<std::string> failure;
  if (!added.ok) failure = std::move(added.reason);
  progress.added = added.ok;

  // Each later step runs only when every earlier one succeeded, and the first failure becomes the
  // reason that is undone.
  if (!failure) {
    auto finding_meta = meta_dir(r);
    auto meta = co_await std::move(finding_meta);
    if (!meta) failure = std::move(meta.error());
    if (!failure) {
      auto asking_head = run_git(r.env, r.path, {"rev-parse", "HEAD"});
      GitRun head = co_await std::move(asking_head);
      if (!head.ok) failure = std::move(head.reason);
      if (!failure) {
        // The commit checked out at creation is stored in the worktree's own git directory, where
        // diff and remove read it back.
        auto write = [meta = *meta, sha = js_trim(head.out)] { return write_base_sha(meta, sha); };
        auto writing = on_gate(r.gate, std::move(write));
        if (auto written = co_await std::move(writing); !written) failure = std::move(written.error());
      }
    }
  }
  if (!failure) {
    // The exclusion is written in the common directory, which every worktree of the repository
    // shares.
    auto exclude = [common = repo->common_dir] { return exclude_worktree_dir(common); };
    auto excluding = on_gate(r.gate, std::move(exclude));
    if (auto excluded = co_await std::move(excluding); !excluded) failure = std::move(excluded.error());
  }
  if (failure) {
    auto undoing = fail_add(r, progress, std::move(*failure));
    co_return co_await std::move(undoing);
  }

  BridgeResult result = BridgeResult::success();
  result.worktree_rel = std::move(worktree_rel);
  result.branch = r.branch;
  co_return result;
}

// The worktree of the request after the existence and repository checks.
asio::awaitable<tl::expected<GitPaths, std::string>> checked_worktree(const Request& r) {
  // Existence is checked first, so a missing directory answers kNoWorktreeText rather than a git
  // error.
  auto checking = worktree_exists(r);
  auto present = co_await std::move(checking);
  if (!present) co_return tl::unexpected(std::move(present.error()));
  if (!*present) co_return tl::unexpected(std::string(kNoWorktreeText));
  auto verifying = verify_worktree(r.env, r.folder, r.path, r.connection, r.gate);
  co_return co_await std::move(verifying);
}

asio::awaitable<tl::expected<std::optional<std::string>, std::string>> base_sha(const Request& r,
                                                                                std::string meta) {
  // Runs on the gate; an empty optional means no base commit was read.
  auto read = [meta = std::move(meta)] { return read_base_sha(meta); };
  auto reading = on_gate(r.gate, std::move(read));
  co_return co_await std::move(reading);
}

BridgeResult diff_failure(std::string reason) {
  if (is_sandbox_refusal(reason)) return tool_failure(std::move(reason));
  // Other reasons are trimmed and cut to kDiffErrorUnits UTF-16 units after kDiffFailedText.
  return tool_failure(std::string(kDiffFailedText) + utf16_prefix(js_trim(reason), kDiffErrorUnits));
}

asio::awaitable<BridgeResult> diff(const Request& r) {
  auto checking = checked_worktree(r);
  auto worktree = co_await std::move(checking);
  if (!worktree) co_return tool_failure(std::move(worktree.error()));

  // Intent-to-add entries make new, untracked files show up in the following `git diff`.
  auto marking = run_git(r.env, r.path, {"add", "-A", "-N", "."});
  GitRun marked = co_await std::move(marking);
  if (!marked.ok) co_return diff_failure(std::move(marked.reason));

  auto reading = base_sha(r, worktree->git_dir);
  auto base = co_await std::move(reading);
  if (!base) co_return tool_failure(std::move(base.error()));
  // The file sits in the worktree's git directory; anything but a commit id is not passed to git.
  std::string since = *base && is_hex_sha(**base) ? **base : "HEAD";

  // `git diff <commit>` compares the working tree with that commit, so both committed and
  // uncommitted changes appear.
  auto diffing = run_git(r.env, r.path, {"diff", since});
  GitRun diffed = co_await std::move(diffing);
  if (!diffed.ok) co_return diff_failure(std::move(diffed.reason));
  BridgeResult result = BridgeResult::success();
  result.stdout_text = std::move(diffed.out);
  result.branch = r.branch;
  co_return result;
}

asio::awaitable<BridgeResult> remove_worktree(const Request& r) {
  auto checking = checked_worktree(r);
  auto worktree = co_await std::move(checking);
  if (!worktree) co_return tool_failure(std::move(worktree.error()));

  // Ignored and untracked entries are listed NUL-separated, and `remove_verdict` reads them.
  auto asking_status = run_git(
      r.env, r.path, {"status", "--porcelain", "--ignored=matching", "--untracked-files=normal", "-z"});
  GitRun status = co_await std::move(asking_status);
  if (!status.ok) co_return tool_failure(std::move(status.reason));

  // A failed HEAD lookup is not fatal: head_sha stays empty, and new_commits is then false.
  auto asking_head = run_git(r.env, r.path, {"rev-parse", "HEAD"});
  GitRun head = co_await std::move(asking_head);
  auto reading = base_sha(r, worktree->git_dir);
  auto base = co_await std::move(reading);
  if (!base) co_return tool_failure(std::move(base.error()));
  const std::string head_sha = head.ok ? js_trim(head.out) : std::string();
  // New commits count only when both ids are known and differ; for example, base "abc1" against
  // HEAD "def2" keeps the worktree.
  const bool new_commits = !head_sha.empty() && *base && !(*base)->empty() && head_sha != **base;

  const RemoveVerdict verdict = remove_verdict(status.out);
  BridgeResult result = BridgeResult::success();
  result.branch = r.branch;
  // The worktree is removed only when it is disposable and has no new commits. Otherwise it is
  // kept, and ignored_only reports whether only ignored files stood in the way.
  if (verdict == RemoveVerdict::Disposable && !new_commits) {
    // The scope is checked again just before anything is deleted.
    auto scope = [folder = r.folder, location = r.location] { return check_scope(folder, location); };
    auto scoping = on_gate(r.gate, std::move(scope));
    if (auto scoped = co_await std::move(scoping); !scoped) co_return tool_failure(std::move(scoped.error()));
    auto removing = run_git(r.env, r.folder, {"worktree", "remove", "--force", r.path});
    GitRun removed = co_await std::move(removing);
    if (!removed.ok) co_return tool_failure(std::move(removed.reason));
    // The worktree is gone; a branch git will not delete (already gone, or checked out elsewhere)
    // does not make the removal fail.
    auto deleting = run_git(r.env, r.folder, {"branch", "-D", r.branch});
    static_cast<void>(co_await std::move(deleting));
    result.kept = false;
    result.ignored_only = false;
  } else {
    result.kept = true;
    result.ignored_only = verdict == RemoveVerdict::IgnoredOnly;
  }
  co_return result;
}

}  // namespace

bool is_sandbox_refusal(std::string_view text) {
  return text == kSandboxErrorText || text.starts_with(kSpawnRefusedPrefix);
}

// `sub` is the first caller argument, taken before kGitLead is prepended, and names the subcommand
// in failure texts.
asio::awaitable<GitRun> run_git(const ToolEnv& env, std::string cwd, std::vector<std::string> args) {
  std::string sub = args.empty() ? std::string() : args.front();
  args.insert(args.begin(), kGitLead.begin(), kGitLead.end());
  auto running = env.run("git", std::move(args), std::move(cwd), kGitTimeoutMs);
  auto output = co_await std::move(running);
  GitRun run;
  // A tool-env error, such as a sandbox refusal, becomes the reason with ok false and no exit
  // code.
  if (!output) {
    run.reason = std::move(output.error());
    co_return run;
  }
  run.code = exit_code_of(output->end);
  // Success means exit code 0, and stdout is kept only then; any other end is turned into a
  // reason.
  run.ok = run.code == 0;
  if (run.ok)
    run.out = std::move(output->stdout_text);
  else
    run.reason = failure_reason(*output, sub);
  co_return run;
}

asio::awaitable<tl::expected<std::optional<GitPaths>, std::string>> git_dirs_of(const ToolEnv& env,
                                                                                std::string dir,
                                                                                FsGate gate) {
  // Git prints two lines here: the worktree's own git directory, then the common directory.
  auto asking = run_git(env, std::move(dir),
                        {"rev-parse", "--absolute-git-dir", "--path-format=absolute", "--git-common-dir"});
  GitRun run = co_await std::move(asking);
  // Only a sandbox refusal is an error; any other failure, or output missing either line, means no
  // repository.
  if (is_sandbox_refusal(run.reason)) co_return tl::unexpected(std::move(run.reason));
  if (!run.ok) co_return std::optional<GitPaths>();
  std::string_view out = run.out;
  auto feed = out.find('\n');
  if (feed == std::string_view::npos) co_return std::optional<GitPaths>();
  std::string git_dir = first_line(out);
  std::string common = first_line(out.substr(feed + 1));
  if (git_dir.empty() || common.empty()) co_return std::optional<GitPaths>();
  auto canonicalise = [git_dir = std::move(git_dir),
                       common = std::move(common)]() -> std::optional<GitPaths> {
    auto real_git_dir = real(git_dir);
    auto real_common = real(common);
    // When either path cannot be resolved, the answer is no repository rather than an error.
    if (!real_git_dir || !real_common) return std::nullopt;
    return GitPaths{std::move(*real_git_dir), std::move(*real_common)};
  };
  auto pending = on_gate(gate, std::move(canonicalise));
  co_return co_await std::move(pending);
}

asio::awaitable<tl::expected<GitPaths, std::string>> repo_for(const ToolEnv& env, std::string folder,
                                                              std::optional<GitPaths> connection,
                                                              FsGate gate) {
  auto asking = git_dirs_of(env, folder, gate);
  auto found = co_await std::move(asking);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  // Accepted when the found paths equal the connection, or when both directories lie within the
  // folder.
  if (*found &&
      (**found == connection || (within((*found)->git_dir, folder) && within((*found)->common_dir, folder))))
    co_return std::move(**found);
  // No repository without a connection answers kNotRepoText; every other case is a mismatch.
  if (!*found && !connection) co_return tl::unexpected(std::string(kNotRepoText));
  co_return tl::unexpected(std::string(kRepoMismatchText));
}

asio::awaitable<tl::expected<GitPaths, std::string>> verify_worktree(const ToolEnv& env, std::string folder,
                                                                     std::string worktree,
                                                                     std::optional<GitPaths> connection,
                                                                     FsGate gate) {
  auto checking_repo = repo_for(env, std::move(folder), std::move(connection), gate);
  auto repo = co_await std::move(checking_repo);
  if (!repo) co_return tl::unexpected(std::move(repo.error()));
  auto asking = git_dirs_of(env, std::move(worktree), gate);
  auto found = co_await std::move(asking);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  // The worktree must share the repository's common directory, and its git directory must sit
  // directly in <common>/worktrees. For example, with common /r/.git, /r/.git/worktrees/x passes
  // and /r/.git fails.
  if (!*found || (*found)->common_dir != repo->common_dir ||
      node_path::dirname((*found)->git_dir) != node_path::join({repo->common_dir, "worktrees"}))
    co_return tl::unexpected(std::string(kRepoMismatchText));
  co_return std::move(**found);
}

asio::awaitable<BridgeResult> handle(BridgeMsg msg, std::string root, std::string base,
                                     std::shared_ptr<ExecState> state, FsGate gate) {
  // The worktree lives below the request's folder; the connected root needs no step of its own.
  static_cast<void>(root);
  const std::string task_id = msg.task_id.value_or(std::string());
  // The task id is checked before anything else, because location and branch are both derived from
  // it.
  if (!task_id_ok(task_id)) co_return BridgeResult::failure(std::string(kBadTaskIdText));
  const std::string op = msg.op.value_or(std::string());
  if (op != "add" && op != "diff" && op != "remove")
    co_return BridgeResult::failure(std::string(kUnsupportedOpText) + msg.op_text);
  if (!state) co_return BridgeResult::failure(std::string(kNoExecHostText));

  std::string location = worktree_location(task_id);
  std::string path = node_path::join({base, location});
  // A path-less env is used, so git is found in the absolute entries of the helper's own PATH.
  const Request request{
      tool_env_without_path(*state), std::move(gate),     std::move(base), state->git_paths(),
      branch_name(task_id),          std::move(location), std::move(path)};
  // Only the coroutine of the chosen op is created.
  auto running = op == "add" ? add(request) : op == "diff" ? diff(request) : remove_worktree(request);
  co_return co_await std::move(running);
}

}  // namespace skw::worktree
