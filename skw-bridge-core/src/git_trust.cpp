/*
 * Decides which git metadata a connected folder must protect and enforces that protection on write
 * and delete requests. detect_git_top asks git, through probe and possibly under the sandbox, for
 * the layout; decide then checks that layout on disk with canonical paths and link files before
 * accepting it. protected_git_dirs merges that result with the folder's own .git and a root that
 * holds HEAD into the directory list used by assert_git_path_allowed. That check compares a
 * request's canonical path and its unresolved leaf, both lower-cased, against those directories
 * and any HEAD-holding directory within the root. parse_git_config_reads extracts the files a git
 * config listing points at.
 */
#include "skw-bridge-core/src/git_trust.h"

#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"
#include "skw-bridge-core/src/proc.h"
#include "skw-bridge-core/src/timed_fs.h"
#include "skw-platform/src/utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace skw {

namespace {

// Folds ASCII letters only; bytes of 128 and above are left unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Adds a "/" only when one is missing, so child("/", "a") is "/a". No other normalisation is done.
std::string child(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// `path` lies strictly below `dir` (by whole components).
bool below(std::string_view path, std::string_view dir) {
  // Requires at least one character after the separating slash: below("/a/b", "/a") holds, but
  // "/ab" and "/a/" are not below "/a".
  if (dir == "/") return path.size() > 1 && path.starts_with('/');
  return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

bool inside(std::string_view path, std::string_view dir) { return path == dir || below(path, dir); }

std::string join(std::string_view a, std::string_view b) { return node_path::join({a, b}); }

// Works on the path relative to the root and matches any component exactly equal to ".git";
// callers pass lower-cased text. Example: root "/r" and "/r/sub/.git/x" give "sub/.git/x", which
// matches.
bool has_git_component(std::string_view root, std::string_view path) {
  std::string rel = node_path::relative(root, path);
  std::string_view rest = rel;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == ".git") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

// Whether the subtree of the directory `dir` has an entry named "head" in any letter case, without
// following links or entering directories named ".git" in any case.
bool subtree_has_head(const std::string& dir) {
  // Directories that cannot be opened are skipped, so they count as holding no HEAD. Links are
  // never entered, because their d_type is not DT_DIR and fstatat does not follow them.
  std::vector<std::string> pending{dir};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    posix_fs::DirHandle handle(::opendir(current.c_str()));
    if (!handle) continue;
    while (const dirent* item = ::readdir(handle.get())) {
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      std::string lowered = lower(name);
      if (lowered == "head") return true;
      if (lowered == ".git") continue;
      bool is_dir = item->d_type == DT_DIR;
      if (item->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(::dirfd(handle.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (is_dir) pending.push_back(child(current, name));
    }
  }
  return false;
}

// Every directory from `start` up to `root` (inclusive, compared lower-cased) that holds an
// entry "HEAD", lower-cased.
void head_dirs_up_to_root(std::string start, std::string_view root_lower, std::vector<std::string>& out) {
  // Climbs parents while the lower-cased path stays inside the root, stopping at the first
  // directory outside it or at "/". Example: start "/r/a/b" with root "/r" checks "/r/a/b",
  // "/r/a", "/r", then stops at "/".
  std::string dir = std::move(start);
  for (;;) {
    std::string dir_lower = lower(dir);
    if (!inside(dir_lower, root_lower)) return;
    if (posix_fs::lexists(child(dir, "HEAD"))) out.push_back(dir_lower);
    std::string parent = node_path::dirname(dir);
    if (parent == dir) return;
    dir = std::move(parent);
  }
}

std::string denied_text(std::optional<std::string_view> given) {
  // An absent request path is shown as "undefined".
  return std::string(kGitProtectedText) + (given ? std::string(*given) : std::string("undefined"));
}

}  // namespace

// Any canonicalisation failure, including a missing path, becomes nullopt.
std::optional<std::string> real(std::string_view path) {
  auto canonical = posix_fs::canonical(std::string(path));
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// lstat rejects links, non-regular files and oversize files before opening. After open with
// O_NOFOLLOW, fstat checks the type again in case the entry changed in between; O_NONBLOCK keeps a
// fifo that appeared at the path from blocking the open. The size is checked again after reading
// because the file can grow.
std::optional<std::string> read_regular_file(std::string_view path, std::size_t limit) {
  std::string text(path);
  struct stat st {};
  if (posix_fs::lstat_path(text, st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > limit)
    return std::nullopt;
  int fd = posix_fs::open_path(text, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  std::optional<std::string> content;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    auto bytes = posix_fs::read_all(fd);
    if (bytes && bytes->size() <= limit) content = utf::lossy_utf8(*bytes);
  }
  ::close(fd);
  return content;
}

// Expects a single line "gitdir: <path>", with trailing CR and LF dropped and the value trimmed.
// The value is resolved against the directory of the given path, not of the canonical file, then
// canonicalised. Example: "/r/.git" holding "gitdir: ../m/.git/worktrees/r" resolves to
// "/m/.git/worktrees/r".
std::optional<std::string> gitfile_target(std::string_view path) {
  auto resolved_file = real(path);
  if (!resolved_file) return std::nullopt;
  auto text = read_regular_file(*resolved_file, kGitLinkFileLimit);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!text || !text->starts_with(kPrefix)) return std::nullopt;
  std::string_view value = std::string_view(*text).substr(kPrefix.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (value.find('\n') != std::string_view::npos) return std::nullopt;
  std::string trimmed = js_trim(value);
  if (trimmed.empty()) return std::nullopt;
  return real(node_path::resolve(node_path::dirname(path), trimmed));
}

// The back-pointer file inside a git directory is resolved relative to that git directory itself.
std::optional<std::string> backlink(std::string_view git_dir) {
  auto text = read_regular_file(join(git_dir, "gitdir"), kGitLinkFileLimit);
  if (!text) return std::nullopt;
  std::string trimmed = js_trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return real(node_path::resolve(git_dir, trimmed));
}

// A real .git directory is returned as it stands, without canonicalisation. A .git file or a link
// is accepted only when its target is a directory inside the root, which resolve(root, "") turns
// into an absolute path.
std::optional<GitPaths> root_git_dir(std::string_view root) {
  std::string dot_git = join(root, ".git");
  struct stat st {};
  if (posix_fs::lstat_path(dot_git, st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return GitPaths{dot_git, dot_git};
  auto target = gitfile_target(dot_git);
  // A link to a directory makes gitfile_target fail, since the target is not a regular file, so
  // the link's own target is used instead.
  if (!target && S_ISLNK(st.st_mode)) target = real(dot_git);
  if (!target) return std::nullopt;
  struct stat target_st {};
  if (posix_fs::stat_path(*target, target_st) != 0 || !S_ISDIR(target_st.st_mode)) return std::nullopt;
  if (!inside(*target, node_path::resolve(root, ""))) return std::nullopt;
  return GitPaths{*target, *target};
}

// Any path that cannot be canonicalised rejects the layout.
std::optional<GitRepo> decide(std::string_view root, std::string_view git_dir, std::string_view common,
                              std::string_view top, std::optional<std::string_view> worktree) {
  auto real_root = real(root);
  auto real_git = real(git_dir);
  auto real_common = real(common);
  auto real_top = real(top);
  if (!real_root || !real_git || !real_common || !real_top) return std::nullopt;
  GitPaths paths{*real_git, *real_common};
  // Git and common directories both inside the root are accepted without a top level.
  if (inside(*real_git, *real_root) && inside(*real_common, *real_root)) return GitRepo{paths, std::nullopt};
  // Otherwise the root must lie inside the top level, and the top level's .git must point back to
  // the same git directory.
  if (!inside(*real_root, *real_top)) return std::nullopt;

  std::string dot_git = join(*real_top, ".git");
  struct stat st {};
  if (posix_fs::lstat_path(dot_git, st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    // A plain .git directory must be both the git directory and the common directory.
    if (real(dot_git) == *real_git && *real_git == *real_common) return GitRepo{paths, *real_top};
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (gitfile_target(dot_git) != *real_git) return std::nullopt;
  // A linked work tree: its git directory sits in common/worktrees, and that directory's
  // back-pointer file must name this same .git file.
  if (node_path::dirname(*real_git) == join(*real_common, "worktrees")) {
    auto back = backlink(*real_git);
    if (back && back == real(dot_git)) return GitRepo{paths, *real_top};
    return std::nullopt;
  }
  // Any other separate git directory is accepted only when its core.worktree, resolved against the
  // git directory, is the top level.
  if (*real_git != *real_common || !worktree) return std::nullopt;
  if (real(node_path::resolve(*real_git, *worktree)) != *real_top) return std::nullopt;
  return GitRepo{paths, *real_top};
}

// Duplicates are dropped; order is the detected repository, then the root's own .git, then the
// root itself when it holds HEAD.
std::vector<GitPaths> protected_git_dirs(const std::optional<GitPaths>& repo, std::string_view root) {
  std::vector<GitPaths> out;
  auto add = [&out](GitPaths paths) {
    if (std::find(out.begin(), out.end(), paths) == out.end()) out.push_back(std::move(paths));
  };
  if (repo) add(*repo);
  if (auto own = root_git_dir(root)) add(std::move(*own));
  if (posix_fs::lexists(join(root, "HEAD"))) add(GitPaths{std::string(root), std::string(root)});
  return out;
}

// Strips trailing components until an entry exists (links included), canonicalises that ancestor,
// then re-appends the stripped names. Example: for "/r/l/new/f.txt" where "/r/l" links to "/d",
// the result is "/d/new/f.txt" with missing ["new", "f.txt"]. If the existing entry is a dangling
// link, realpath fails with its error.
tl::expected<RealPath, std::string> resolve_real(std::string_view path) {
  std::string existing(path);
  std::vector<std::string> missing;
  while (!posix_fs::lexists(existing)) {
    std::string parent = node_path::dirname(existing);
    if (parent == existing) break;
    missing.push_back(node_path::basename(existing));
    existing = std::move(parent);
  }
  std::reverse(missing.begin(), missing.end());
  if (posix_fs::has_nul(existing)) return tl::unexpected(node_error::null_bytes(existing));
  auto canonical = posix_fs::canonical(existing);
  if (!canonical) return tl::unexpected(node_error::format(canonical.error(), "realpath", existing));
  RealPath out{std::move(*canonical), std::move(missing)};
  for (const auto& component : out.missing) out.path = child(out.path, component);
  return out;
}

// Denies d itself, its config, commondir and config.worktree, anything within hooks, and anything
// whose first component below d has a byte of 128 or more. A delete is also denied when it would
// remove an ancestor of d.
bool denied_under(std::string_view p, std::string_view d, bool is_delete) {
  if (p == d || p == child(d, "config") || p == child(d, "commondir") || p == child(d, "config.worktree"))
    return true;
  if (inside(p, child(d, "hooks"))) return true;
  if (below(p, d)) {
    std::string_view rest = p.substr(d == "/" ? 1 : d.size() + 1);
    std::string_view first = rest.substr(0, rest.find('/'));
    if (std::any_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }))
      return true;
  }
  return is_delete && below(d, p);
}

tl::expected<void, std::string> assert_git_path_allowed(const GitGuard& guard, std::string_view path,
                                                        std::optional<std::string_view> given,
                                                        bool is_delete) {
  // Two views are checked: resolved follows every link, while leaf resolves only the parent and
  // keeps the last name, so it names a link itself. When the path has no basename, the leaf is the
  // resolved parent.
  auto resolved = resolve_real(path);
  if (!resolved) return tl::unexpected(resolved.error());
  auto parent = resolve_real(node_path::dirname(path));
  if (!parent) return tl::unexpected(parent.error());
  std::string leaf = child(parent->path, node_path::basename(path));
  if (node_path::basename(path).empty()) leaf = parent->path;

  std::string real_lower = lower(resolved->path);
  std::string leaf_lower = lower(leaf);
  std::string root_lower = lower(guard.root);

  // Any ".git" component relative to the root, in any letter case, is refused in either view.
  if (has_git_component(root_lower, real_lower) || has_git_component(root_lower, leaf_lower))
    return tl::unexpected(denied_text(given));

  if (is_delete) {
    // A delete may not remove an entry named HEAD in any case, nor a directory whose subtree holds
    // one.
    if (lower(node_path::basename(leaf)) == "head") return tl::unexpected(denied_text(given));
    struct stat st {};
    if (posix_fs::lstat_path(leaf, st) == 0 && S_ISDIR(st.st_mode) && subtree_has_head(leaf))
      return tl::unexpected(denied_text(given));
  }

  // The stripped names include the final one, so writing a new file or creating a directory named
  // HEAD is refused.
  for (const auto& component : resolved->missing)
    if (lower(component) == "head") return tl::unexpected(denied_text(given));

  std::vector<std::string> candidates;
  for (const auto& dirs : guard.protected_dirs) {
    candidates.push_back(lower(dirs.git_dir));
    candidates.push_back(lower(dirs.common_dir));
    // When the git and common directories differ, the common directory's "worktrees" folder itself
    // is refused, by exact match only.
    if (dirs.git_dir != dirs.common_dir) {
      std::string worktrees = child(lower(dirs.common_dir), "worktrees");
      if (real_lower == worktrees || leaf_lower == worktrees) return tl::unexpected(denied_text(given));
    }
  }
  // Every directory inside the root that holds HEAD is treated like a git directory, for both
  // views.
  head_dirs_up_to_root(node_path::dirname(resolved->path), root_lower, candidates);
  head_dirs_up_to_root(node_path::dirname(leaf), root_lower, candidates);

  for (const auto& candidate : candidates) {
    if (denied_under(real_lower, candidate, is_delete) || denied_under(leaf_lower, candidate, is_delete))
      return tl::unexpected(denied_text(given));
  }
  return {};
}

// Reads NUL-separated fields in pairs: an origin, then an entry of the form key, newline, value. A
// trailing unpaired field is ignored. Results are deduplicated and capped at kGitConfigReadsLimit.
std::vector<std::string> parse_git_config_reads(std::string_view output, std::string_view home) {
  std::vector<std::string> out;
  auto add = [&out](std::string path) {
    if (out.size() < kGitConfigReadsLimit && std::find(out.begin(), out.end(), path) == out.end())
      out.push_back(std::move(path));
  };
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    fields.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string_view origin = fields[i];
    std::string_view entry = fields[i + 1];
    std::optional<std::string> origin_file;
    // Only "file:" origins with an absolute path are recorded, and only they allow relative
    // include values below.
    if (origin.starts_with("file:") && origin.substr(5).starts_with('/')) {
      origin_file = node_path::resolve("/", origin.substr(5));
      add(*origin_file);
    }
    auto newline = entry.find('\n');
    if (newline == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, newline);
    std::string_view value = entry.substr(newline + 1);
    bool include = key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"));
    if (!include && key != "core.excludesfile" && key != "core.attributesfile") continue;
    // "~/" is expanded against home and absolute values are normalised. A relative value counts
    // only for include keys and is resolved against its origin file's directory. Example: origin
    // "file:/h/.gitconfig" with "include.path\nx.inc" adds "/h/.gitconfig" and "/h/x.inc". Values
    // starting with "~" without a slash, and empty values, are dropped.
    if (value.starts_with("~/")) {
      add(node_path::resolve(home, value.substr(2)));
    } else if (value.starts_with('/')) {
      add(node_path::resolve("/", value));
    } else if (!value.starts_with('~') && !value.empty() && include && origin_file) {
      add(node_path::resolve(node_path::dirname(*origin_file), value));
    }
  }
  return out;
}

boost::asio::awaitable<std::optional<std::string>> probe(std::vector<std::string> args, std::string folder,
                                                         GitProbeHost host) {
  // These two settings stop the probe from running a file-system monitor command or hooks taken
  // from the repository's configuration.
  std::vector<std::string> git_args{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  git_args.insert(git_args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  ProcSpec spec;
  if (host.sandbox) {
    spec.program = host.sandbox_program;
    spec.args = {"-p", std::string(kGitProbeProfile), "git"};
    spec.args.insert(spec.args.end(), git_args.begin(), git_args.end());
  } else {
    spec.program = "git";
    spec.args = std::move(git_args);
  }
  auto path = env_value(host.env, "PATH");
  // The child's environment is rebuilt from the host's, with its PATH passed through
  // absolute_search_path.
  spec.env = build_exec_env(host.env, absolute_search_path(path.value_or("")));
  spec.cwd = std::move(folder);
  spec.time_limit_ms = kGitProbeTimeoutMs;
  spec.output_cap = kProcOutputCap;
  spec.stdin_null = true;
  spec.stderr_null = true;
  auto running = run(std::move(spec));
  ProcOutput output = co_await std::move(running);
  const auto* exited = std::get_if<proc_end::Exited>(&output.end);
  // Any end other than exit code 0 yields nullopt.
  if (!exited || exited->code != 0) co_return std::nullopt;
  co_return std::move(output.stdout_text);
}

boost::asio::awaitable<std::optional<GitRepo>> detect_git_top(std::string folder, GitProbeHost host,
                                                              const FsGate& gate, std::string label) {
  std::vector<std::string> layout_args{"rev-parse", "--absolute-git-dir", "--path-format=absolute",
                                       "--git-common-dir", "--show-toplevel"};
  auto layout_probe = probe(std::move(layout_args), folder, host);
  auto layout = co_await std::move(layout_probe);
  if (!layout) co_return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *layout;
  // Takes at most three lines, in the order the arguments ask for: git directory, common
  // directory, top level. Missing or empty lines reject the layout.
  while (lines.size() < 3) {
    auto newline = rest.find('\n');
    lines.emplace_back(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (lines.size() < 3 || std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.empty(); }))
    co_return std::nullopt;

  std::optional<std::string> worktree;
  // A missing core.worktree makes git config exit with a non-zero code, so worktree simply stays
  // empty.
  std::vector<std::string> config_args{"config", "--file", join(lines[0], "config"), "--get",
                                       "core.worktree"};
  auto config_probe = probe(std::move(config_args), folder, host);
  if (auto value = co_await std::move(config_probe)) {
    std::string trimmed = js_trim(*value);
    if (!trimmed.empty()) worktree = std::move(trimmed);
  }

  // Captures copies so the job owns its data while it runs on the gate, where the blocking file
  // checks in decide are done.
  auto judge = [folder, lines, worktree] {
    std::optional<std::string_view> value;
    if (worktree) value = *worktree;
    return decide(folder, lines[0], lines[1], lines[2], value);
  };
  auto judged = gate.run(std::move(label), std::move(judge));
  auto decided = co_await std::move(judged);
  if (!decided) co_return std::nullopt;
  co_return std::move(*decided);
}

}  // namespace skw
