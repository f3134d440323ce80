#pragma once
// The pure rules of task worktrees: task ids, branch names and locations, path containment, the
// removal verdict read from `git status`, and the line a repository's "info/exclude" gets.

#include <optional>
#include <string>
#include <string_view>

namespace skw::worktree {

// Where task worktrees live, relative to the request's folder.
inline constexpr std::string_view kWorktreesDir = ".skarrow/worktrees";
// The prefix of task branches; the first eight characters of the task id follow it.
inline constexpr std::string_view kBranchPrefix = "skw-task/";
// The line that keeps the worktrees out of the repository's status.
inline constexpr std::string_view kExcludeLine = ".skarrow/";

// Whether the task id is 8 to 64 ASCII letters, digits and hyphens.
[[nodiscard]] bool task_id_ok(std::string_view task_id);

// "skw-task/" followed by the first 8 UTF-16 code units of the task id.
[[nodiscard]] std::string branch_name(std::string_view task_id);

// ".skarrow/worktrees/<task id>".
[[nodiscard]] std::string worktree_location(std::string_view task_id);

// Whether `child` is `parent` or lies below it: a byte prefix ending at a "/" boundary.
[[nodiscard]] bool within(std::string_view child, std::string_view parent);

// What `git status --porcelain --ignored=matching --untracked-files=normal -z` says about removing
// a worktree.
enum class RemoveVerdict {
  Changes = 0,      // something is modified, staged or untracked
  IgnoredOnly = 1,  // only ignored paths, some of them outside the disposable caches
  Disposable = 2,   // nothing, or only ignored dependency and tool caches
};

// The verdict of the status output: entries are split at NUL bytes (empty ones skipped); each must
// be an ignored path ("!! " and the path) or there are changes. An ignored path is disposable when
// one of its components (after one trailing "/" is dropped) is venv, .venv, __pycache__,
// .mypy_cache, .ruff_cache, node_modules or .pytest_cache.
[[nodiscard]] RemoveVerdict remove_verdict(std::string_view status);

// The new content of "info/exclude" holding `old`: nothing when a line, trimmed, is already
// ".skarrow/"; otherwise `old`, a line feed when `old` is non-empty and does not end with one, and
// ".skarrow/" with a line feed.
[[nodiscard]] std::optional<std::string> exclude_with_worktrees(std::string_view old);

}  // namespace skw::worktree
