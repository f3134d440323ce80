#pragma once
// The blocking file-system steps of task worktrees: the scope check of the worktree location, the
// parent directory, the base-commit file, the repository's "info/exclude" line, replacing a file
// without following a planted link, and the clean-up of a failed add. Callers run them on the
// folder's gate.

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skw::worktree {

// The base-commit file inside a worktree's own git directory.
inline constexpr std::string_view kBaseFileName = "skw-base";
inline constexpr std::size_t kBaseFileLimit = 4096;
inline constexpr std::size_t kExcludeFileLimit = 1048576;

// Both ".skarrow/worktrees" and `location` pass the folder scope check relative to `folder`;
// otherwise the scope check's own text.
[[nodiscard]] tl::expected<void, std::string> check_scope(std::string_view folder, std::string_view location);

// Creates `dir` and its missing ancestors with mode 0777 (before umask), the way Node's recursive
// mkdir does; the Node-compatible error names "mkdir" and the directory that could not be made.
[[nodiscard]] tl::expected<void, std::string> make_dirs(const std::string& dir);

// The commit id in "skw-base" of the meta directory (a regular file of at most 4096 bytes), trimmed.
[[nodiscard]] std::optional<std::string> read_base_sha(std::string_view meta);

// Writes the commit id and a line feed to "skw-base" of the meta directory with `write_no_follow`.
[[nodiscard]] tl::expected<void, std::string> write_base_sha(std::string_view meta, std::string_view sha);

// Replaces `dir`/`name` with `content`: a temporary file "<name>.skw-<pid>" is removed if present,
// created exclusively with mode 0666 (so a link planted under that name is never followed),
// written, closed and renamed over the target. Errors are Node-compatible texts; a temporary file
// left by a failed step is removed.
[[nodiscard]] tl::expected<void, std::string> write_no_follow(std::string_view dir, std::string_view name,
                                                              std::string_view content);

// Adds the line ".skarrow/" to "info/exclude" of the common git directory unless a line already
// says so. Nothing is done when "info/exclude" fails the scope check inside `common`, when "info"
// or "info/exclude" is a symbolic link, or when the existing file is not a regular file of at most
// 1 MiB (it is never replaced by a file that lost its lines). A failure to create "info" or to
// write the file is an error.
[[nodiscard]] tl::expected<void, std::string> exclude_worktree_dir(std::string_view common);

// Removes the directory tree of a worktree whose add failed (links are removed, never followed).
// Errors are ignored.
void cleanup_failed_add(std::string_view worktree);

}  // namespace skw::worktree
