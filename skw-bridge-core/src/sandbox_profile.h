#pragma once
// The sandbox profile texts (Sandbox Profile Language) under which commands and tool runs start, and
// the path rules they are made of. Everything here is a pure function of its inputs; the one place
// that looks at the file system (`follow_link`) does so through `LinkFs`, so that callers decide
// what "the file system" is.
//
// A profile lets a command read almost everything and write only inside the connected folder, the
// temporary directories and the package caches; it hides the user's private folders and credential
// stores and forbids writing the git metadata through which a repository can run code (hooks,
// config). The strict (tool) profile also hides the home directory except tool installations, hides
// credential files and denies the network. In the profile language the last matching rule decides,
// so the order of the lines is part of their meaning.

#include "skw-bridge-core/src/git_paths.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

// Package caches under the home directory that commands may write.
inline constexpr std::array<std::string_view, 9> kCacheDirs = {
    ".npm", ".cache", "Library/Caches", ".cargo", ".gradle", ".m2", ".yarn", ".pnpm-store", "go/pkg",
};

// The user's private folders under the home directory: never readable (their own metadata is).
inline constexpr std::array<std::string_view, 15> kPrivateDirs = {
    "Desktop",
    "Documents",
    "Downloads",
    "Pictures",
    "Music",
    "Movies",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Photos",
    "Library/Containers",
    "Library/Group Containers",
    "Library/Daemon Containers",
    "Library/Application Support/AddressBook",
    "Library/Calendars",
    "Library/Reminders",
};

// Key and credential stores under the home directory: never readable.
inline constexpr std::array<std::string_view, 7> kSecretDirs = {
    ".ssh", ".aws", ".gnupg", ".kube", ".docker", ".config/gcloud", "Library/Keychains",
};

// Credential files under the home directory: hidden from tool runs.
inline constexpr std::array<std::string_view, 24> kCredentialFiles = {
    ".npmrc",
    ".yarnrc.yml",
    ".netrc",
    ".git-credentials",
    ".config/git/credentials",
    ".config/gh",
    ".config/hub",
    ".config/glab-cli",
    ".pypirc",
    ".cargo/credentials",
    ".cargo/credentials.toml",
    ".gem/credentials",
    ".m2/settings.xml",
    ".gradle/gradle.properties",
    ".composer/auth.json",
    ".config/composer/auth.json",
    ".config/op",
    ".terraform.d",
    ".azure",
    ".vault-token",
    ".pgpass",
    ".my.cnf",
    ".boto",
    ".s3cfg",
};

// Tool installations and settings under the home directory that tool runs may read.
inline constexpr std::array<std::string_view, 43> kToolHomes = {
    ".gitconfig",
    ".config/git",
    ".config/mise",
    ".config/mise.toml",
    ".mise.toml",
    "mise.toml",
    ".mise.local.toml",
    "mise.local.toml",
    ".mise",
    "mise",
    ".tool-versions",
    ".nvmrc",
    ".node-version",
    ".python-version",
    ".local/share/mise",
    ".local/state/mise",
    ".cache/mise",
    "Library/Caches/mise",
    ".nvm",
    ".volta",
    ".fnm",
    ".local/share/fnm",
    "Library/Application Support/fnm",
    ".local/state/fnm_multishells",
    ".asdf",
    ".asdfrc",
    ".nodenv",
    "n",
    "Library/pnpm",
    ".pyenv",
    ".local/share/uv/python",
    ".rye",
    "miniconda3",
    "anaconda3",
    "miniforge3",
    "mambaforge",
    "micromamba",
    "opt/anaconda3",
    "opt/miniconda3",
    ".conda",
    "Library/Python",
    ".local/lib",
    ".local/bin",
};

// Version-manager files that tool runs may read in the folders above the connected folder.
inline constexpr std::array<std::string_view, 12> kProjectToolFiles = {
    "mise.toml", ".mise.toml", "mise.local.toml", ".mise.local.toml", ".config/mise.toml", ".config/mise",
    ".mise",     "mise",       ".tool-versions",  ".nvmrc",           ".node-version",     ".python-version",
};

// The temporary directories commands may write (absolute).
inline constexpr std::array<std::string_view, 4> kTempRoots = {
    "/private/tmp",
    "/private/var/folders",
    "/tmp",
    "/var/folders",
};

// At most this many tool directories and files together are granted to tool runs.
inline constexpr std::size_t kMaxToolReads = 64;
// At most this many of them are files.
inline constexpr std::size_t kMaxToolReadFiles = 32;
// Project tool files are looked for in at most this many folders above the connected folder.
inline constexpr std::size_t kMaxProjectToolLevels = 16;
// At most this many symbolic links are followed for one tool directory.
inline constexpr int kMaxLinkSteps = 8;

// What the tool profile may additionally read, before it is filtered and cut.
struct ReadInputs {
  std::vector<std::string> dirs;     // tool directories (from the tool environment variables)
  std::vector<std::string> files;    // files git reads through its configuration
  std::optional<std::string> extra;  // the repository's top-level directory, when outside the folder
};

// What `tool_allow` grants: directories by subpath, files literally.
struct ToolRead {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

// `text` as a profile string literal: backslashes doubled, double quotes escaped, then quoted.
[[nodiscard]] std::string sbq(std::string_view text);

// `path` normalised, without trailing "/" characters; "/" when nothing is left.
[[nodiscard]] std::string literal_path(std::string_view path);

// Whether `child` is `parent` or lies below it (compared in their `literal_path` forms); everything
// lies within "/".
[[nodiscard]] bool within(std::string_view child, std::string_view parent);

// "(subpath HOME/entry)" for every entry, joined with one space.
[[nodiscard]] std::string sb_sub(std::string_view home, std::span<const std::string_view> entries);

// Whether `path` may be opened again for reading after the home directory or private folders were
// hidden. Strict: not the home directory, an ancestor of it or "/", and no private folder below it.
// Not strict: below the home directory, neither in a private folder nor above one.
[[nodiscard]] bool read_guard(std::string_view home, std::string_view path, bool strict);

// The entries that pass `read_guard` (not strict), in order, without exact repeats.
[[nodiscard]] std::vector<std::string> dedupe(const std::vector<std::string>& list, std::string_view home);

// What a tool run may read beyond the folder: the tool homes, the project tool files of up to 16
// folders above a connected folder inside the home directory, then the input directories (at most
// 64) and input files (at most 64 minus the directories, and at most 32) that pass `dedupe`.
[[nodiscard]] ToolRead tool_allow(std::string_view root, std::string_view home, const ReadInputs& inputs);

// The folders read access is granted to again after the home directory and private folders were
// hidden: the folder, the repository's git directory and common directory, and `extra` when it is
// safe to open (strict `read_guard`) and not the folder itself.
[[nodiscard]] std::vector<std::string> reopen(std::string_view root, const std::optional<GitPaths>& repo,
                                              std::string_view home, const std::optional<std::string>& extra);

// The rule that keeps a protected git directory's hooks, config and worktree links unwritable;
// nothing when its git directory is empty.
[[nodiscard]] std::optional<std::string> git_deny_line(const GitPaths& git);

// The whole profile text, one rule a line, ending with a line feed. `home` is the canonical home
// directory; `strict` gives the tool profile.
[[nodiscard]] std::string build_sandbox_profile_with(std::string_view root,
                                                     const std::optional<GitPaths>& repo,
                                                     const std::vector<GitPaths>& protected_dirs,
                                                     std::string_view home, bool strict,
                                                     const ReadInputs& inputs);

// Whether a symbolic link at `path` may be followed when granting reads: not when the sandboxed
// process could rewrite it (inside the folder, the repository's git directories, the writable caches
// for paths in the home directory, or the temporary directories for paths outside it).
[[nodiscard]] bool link_followable(std::string_view home, std::string_view root,
                                   const std::vector<std::string>& repo_dirs, std::string_view path);

// The file-system queries `follow_link` needs.
struct LinkFs {
  // What lstat says about a path: whether it is a symbolic link, and its target when it is.
  struct Entry {
    bool is_link = false;
    std::string target;
  };
  // The canonical form of a path; nothing on error.
  std::function<std::optional<std::string>(const std::string&)> real;
  // The entry itself (a final link not followed); nothing on error.
  std::function<std::optional<Entry>(const std::string&)> lstat;
};

// `path` (taken against "/") with its symbolic links followed, at most 8 of them, each only when
// `link_followable`; nothing when a parent directory is not canonical, a query fails or a link may
// not be followed. `repo_dirs` are the non-empty git and common directories of the repository.
[[nodiscard]] std::optional<std::string> follow_link(std::string_view home, std::string_view root,
                                                     const std::vector<std::string>& repo_dirs,
                                                     std::string_view path, const LinkFs& fs);

}  // namespace skw
