#pragma once
// Protection of git metadata: which repository contains a connected folder and whether its layout
// can be trusted, the git directories no request may write or delete, the check every write and
// delete passes, and the files git reads through its configuration.
//
// A repository's metadata can be turned into code execution (hooks, core.* settings, worktree
// links), so writes and deletes are judged on the real path and on the entry itself, with letter
// case ignored, for paths that do not exist yet, and for ancestors of a git directory.

#include "skw-bridge-core/src/exec_env.h"
#include "skw-bridge-core/src/git_paths.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

class FsGate;

inline constexpr std::string_view kGitProtectedText = "git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: ";
inline constexpr std::size_t kGitLinkFileLimit = 4096;
inline constexpr std::uint64_t kGitProbeTimeoutMs = 5000;
inline constexpr std::size_t kGitConfigReadsLimit = 32;
// The profile git probes run under: nothing may be written but /dev/null, and no network.
inline constexpr std::string_view kGitProbeProfile =
    R"((version 1)(allow default)(deny file-write*)(allow file-write* (literal "/dev/null"))(deny network*))";

// The repository of a connected folder: its canonical git paths, and the canonical top-level
// directory when the folder lies in the work tree but the git directories lie outside it.
struct GitRepo {
  GitPaths paths;
  std::optional<std::string> top;
  friend bool operator==(const GitRepo&, const GitRepo&) = default;
};

// How git probes run: the helper's environment at start (its PATH gives the search path) and the
// sandbox switch with the program that applies a profile ("-p" PROFILE program args...).
struct GitProbeHost {
  EnvPairs env;
  bool sandbox = true;
  std::string sandbox_program = default_sandbox_program();
};

// Runs git with `args` in `folder` (hooks and the file-system monitor switched off, under the probe
// profile when the sandbox is on, 5 s limit): its standard output when it exited with status 0,
// else nothing.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> probe(std::vector<std::string> args,
                                                                       std::string folder, GitProbeHost host);

// The repository of `folder`: git's view of it (two probes), judged by `decide` on `gate` under
// `label`. Probe failures, time-outs and untrusted layouts give nothing.
[[nodiscard]] boost::asio::awaitable<std::optional<GitRepo>> detect_git_top(
    std::string folder, GitProbeHost host, const FsGate& gate, std::string label = "샌드박스 준비");

// Whether the layout git reported can be trusted, from the paths as git printed them and the
// git directory's core.worktree value. Blocks.
[[nodiscard]] std::optional<GitRepo> decide(std::string_view root, std::string_view git_dir,
                                            std::string_view common, std::string_view top,
                                            std::optional<std::string_view> worktree);

// The git directories of the connected folder no request may write or delete: the repository's,
// the folder's own ".git" target when it lies inside the folder, and the folder itself when it
// has a "HEAD" entry (a bare repository). Without repeats.
[[nodiscard]] std::vector<GitPaths> protected_git_dirs(const std::optional<GitPaths>& repo,
                                                       std::string_view root);

// Nothing when the write (delete false) or delete of the scoped absolute `path` is allowed, else
// the protection text followed by `given` ("undefined" when absent), or the realpath error of an
// ancestor that cannot be canonicalised.
[[nodiscard]] tl::expected<void, std::string> assert_git_path_allowed(const GitGuard& guard,
                                                                      std::string_view path,
                                                                      std::optional<std::string_view> given,
                                                                      bool is_delete);

// The files git reads through its configuration, from the output of
// `git config --includes --show-origin --list -z`: absolute origins and the paths of include.path,
// includeIf.*.path, core.excludesFile and core.attributesFile. First-seen order, at most 32.
[[nodiscard]] std::vector<std::string> parse_git_config_reads(std::string_view output, std::string_view home);

// The real path of a path that may not exist yet, and its missing final components in order.
struct RealPath {
  std::string path;
  std::vector<std::string> missing;
};
// The canonical form of the nearest existing ancestor joined with the missing components, or the
// realpath error text of that ancestor.
[[nodiscard]] tl::expected<RealPath, std::string> resolve_real(std::string_view path);

// Whether `p` is a protected path of the git directory `d` (both lower-cased): d itself, its
// config, commondir, config.worktree, hooks and below, any entry whose first component below d
// has a byte of 128 or more, and for a delete any ancestor of d.
[[nodiscard]] bool denied_under(std::string_view p, std::string_view d, bool is_delete);

// The canonical path (lossy UTF-8), nothing on error.
[[nodiscard]] std::optional<std::string> real(std::string_view path);

// The content (lossy UTF-8) of a regular file (not a link) of at most `limit` bytes.
[[nodiscard]] std::optional<std::string> read_regular_file(std::string_view path, std::size_t limit);

// The canonical directory a gitfile ("gitdir: <path>") points to.
[[nodiscard]] std::optional<std::string> gitfile_target(std::string_view path);

// The canonical path a linked worktree's git directory names in its "gitdir" file.
[[nodiscard]] std::optional<std::string> backlink(std::string_view git_dir);

// The folder's own git directory inside it: "<root>/.git" as a directory, or the directory its
// gitfile or link points to when that lies in the folder.
[[nodiscard]] std::optional<GitPaths> root_git_dir(std::string_view root);

}  // namespace skw
