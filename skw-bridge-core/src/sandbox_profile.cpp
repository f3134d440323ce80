/*
 * Builds the sandbox profile text from small path rules. `literal_path` and `within` give a purely
 * textual containment test that the other helpers rely on. `read_guard` and `dedupe` filter
 * candidate read paths, and `tool_allow` and `reopen` assemble the read grants from them.
 * `git_deny_line` closes off protected git metadata, and `build_sandbox_profile_with` orders all
 * these rules so that later lines override earlier ones. `follow_link` walks symbolic links one
 * step at a time through `LinkFs` and refuses any link the sandboxed process could rewrite.
 */
#include "skw-bridge-core/src/sandbox_profile.h"

#include "skw-bridge-core/src/node_path.h"

#include <algorithm>

namespace skw {

namespace {

std::string join(std::string_view base, std::string_view entry) { return node_path::join({base, entry}); }

// The entries of a table under the home directory.
template <std::size_t N>
std::vector<std::string> under(std::string_view home, const std::array<std::string_view, N>& table) {
  std::vector<std::string> out;
  out.reserve(N);
  // Each entry is joined onto the home directory, e.g. "/Users/a" and "go/pkg" give
  // "/Users/a/go/pkg".
  for (std::string_view entry : table) out.push_back(join(home, entry));
  return out;
}

// "(KIND "path")" for every path, joined with one space.
std::string filters(std::string_view kind, const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    // A space goes before every entry but the first; an empty list gives an empty string.
    if (!out.empty()) out.push_back(' ');
    out.append("(").append(kind).append(" ").append(sbq(path)).append(")");
  }
  return out;
}

bool within_any(std::string_view path, const std::vector<std::string>& parents) {
  return std::any_of(parents.begin(), parents.end(), [&](const std::string& p) { return within(path, p); });
}

// An empty common directory falls back to the git directory itself, so callers can compare the two
// to tell whether they differ.
std::string common_of(const GitPaths& git) { return git.common_dir.empty() ? git.git_dir : git.common_dir; }

}  // namespace

// For example a"b\c becomes "a\"b\\c" with the surrounding quotes added.
std::string sbq(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string literal_path(std::string_view path) {
  // Joining a single segment only normalises it (repeated slashes, "." and ".." collapse); the
  // loop then strips the trailing slashes the join keeps, so "/a//b/" becomes "/a/b" and "/"
  // becomes "" and then "/".
  std::string out = node_path::join({path});
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out.empty() ? "/" : out;
}

bool within(std::string_view child, std::string_view parent) {
  const std::string c = literal_path(child);
  const std::string p = literal_path(parent);
  // With "/" as parent every path counts as inside, which the separator test below could not
  // express.
  if (c == p || p == "/") return true;
  // The separator check keeps sibling prefixes apart: "/ab" is not within "/a" because the
  // character after "/a" is 'b', not '/'.
  return c.size() > p.size() && c.starts_with(p) && c[p.size()] == '/';
}

std::string sb_sub(std::string_view home, std::span<const std::string_view> entries) {
  std::string out;
  for (std::string_view entry : entries) {
    if (!out.empty()) out.push_back(' ');
    out.append("(subpath ").append(sbq(join(home, entry))).append(")");
  }
  return out;
}

bool read_guard(std::string_view home, std::string_view path, bool strict) {
  // The home directory itself or any ancestor of it, "/" included, is refused in both modes, since
  // granting it would undo the home and private-folder denials.
  if (within(home, path)) return false;
  const auto privates = under(home, kPrivateDirs);
  // Strict mode allows paths outside the home directory unless a private folder lies below them,
  // e.g. with home "/Users/a", "/opt/x" passes.
  if (strict) {
    return std::none_of(privates.begin(), privates.end(),
                        [&](const std::string& p) { return within(p, path); });
  }
  if (!within(path, home)) return false;
  // Not strict, "/Users/a/.nvm" passes, "/Users/a/Documents/x" fails, and "/Users/a/Library" fails
  // because "Library/Calendars" lies below it.
  return std::none_of(privates.begin(), privates.end(),
                      [&](const std::string& p) { return within(path, p) || within(p, path); });
}

std::vector<std::string> dedupe(const std::vector<std::string>& list, std::string_view home) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    if (!read_guard(home, entry, false)) continue;
    // Repeats are compared as exact text, so "/a" and "/a/" are both kept; the first occurrence
    // fixes the order.
    if (std::find(out.begin(), out.end(), entry) != out.end()) continue;
    out.push_back(entry);
  }
  return out;
}

ToolRead tool_allow(std::string_view root, std::string_view home, const ReadInputs& inputs) {
  auto dirs = dedupe(inputs.dirs, home);
  // The 64 cap applies only to the input directories, not to the tool homes or project files added
  // below.
  if (dirs.size() > kMaxToolReads) dirs.resize(kMaxToolReads);
  auto files = dedupe(inputs.files, home);
  // Files get what is left of the 64 after directories, and at most 32: 50 directories leave room
  // for 14 files, 10 leave 32. `dirs` is at most 64 here, so the subtraction cannot wrap.
  files.resize(std::min(files.size(), std::min(kMaxToolReads - dirs.size(), kMaxToolReadFiles)));

  ToolRead out;
  out.dirs = under(home, kToolHomes);
  // Project tool files are added only when the folder lies strictly below the home directory.
  if (!within(home, root) && within(root, home)) {
    std::string dir = node_path::dirname(root);
    // The walk starts at the folder's parent and stops on reaching the home directory or after 16
    // levels: with home "/Users/a" and root "/Users/a/w/p", only "/Users/a/w" is searched.
    for (std::size_t level = 0; level < kMaxProjectToolLevels && !within(home, dir); ++level) {
      // These file names are pushed into `dirs`, so they are later granted by subpath.
      for (std::string_view file : kProjectToolFiles) out.dirs.push_back(join(dir, file));
      dir = node_path::dirname(dir);
    }
  }
  out.dirs.insert(out.dirs.end(), dirs.begin(), dirs.end());
  out.files = std::move(files);
  return out;
}

std::vector<std::string> reopen(std::string_view root, const std::optional<GitPaths>& repo,
                                std::string_view home, const std::optional<std::string>& extra) {
  // The folder is always the first entry; the common directory is added only when it differs from
  // the git directory.
  std::vector<std::string> out{std::string(root)};
  if (repo && !repo->git_dir.empty()) {
    out.push_back(repo->git_dir);
    const std::string common = common_of(*repo);
    if (literal_path(common) != literal_path(repo->git_dir)) out.push_back(common);
  }
  // `extra` must pass the strict guard and differ from the folder, which is already granted.
  if (extra && read_guard(home, *extra, true) && literal_path(*extra) != literal_path(root)) {
    out.push_back(*extra);
  }
  return out;
}

std::optional<std::string> git_deny_line(const GitPaths& git) {
  if (git.git_dir.empty()) return std::nullopt;
  const std::string& g = git.git_dir;
  const std::string c = common_of(git);
  std::vector<std::string> literals{join(c, "config"), literal_path(c), join(c, "commondir"),
                                    join(c, "config.worktree")};
  // When the git and common directories differ, the worktrees folder and the git directory's own
  // links are denied too.
  if (literal_path(c) != literal_path(g)) {
    literals.push_back(join(c, "worktrees"));
    literals.push_back(literal_path(g));
    literals.push_back(join(g, "commondir"));
    literals.push_back(join(g, "config.worktree"));
  }
  std::string line = "(deny file-write* (subpath " + sbq(join(c, "hooks")) + ")";
  for (const auto& path : literals) line.append(" (literal ").append(sbq(path)).append(")");
  line.push_back(')');
  return line;
}

std::string build_sandbox_profile_with(std::string_view root, const std::optional<GitPaths>& repo,
                                       const std::vector<GitPaths>& protected_dirs, std::string_view home,
                                       bool strict, const ReadInputs& inputs) {
  std::vector<std::string> lines;
  lines.emplace_back("(version 1)");
  // Everything is allowed first, then writes are denied wholesale; since the last matching rule
  // wins, each later allow re-grants a narrow area.
  lines.emplace_back("(allow default)");
  lines.emplace_back("(deny file-write*)");
  lines.push_back("(allow file-write* (subpath " + sbq(root) + "))");
  if (repo && !repo->git_dir.empty()) {
    lines.push_back("(allow file-write* (subpath " + sbq(repo->git_dir) + "))");
    const std::string common = common_of(*repo);
    if (literal_path(common) != literal_path(repo->git_dir)) {
      lines.push_back("(allow file-write* (subpath " + sbq(common) + "))");
    }
  }
  lines.emplace_back(
      R"((allow file-write* (subpath "/private/tmp") (subpath "/private/var/folders") (subpath "/dev")))");
  lines.push_back("(allow file-write* " + sb_sub(home, kCacheDirs) + ")");
  const std::string privates = sb_sub(home, kPrivateDirs);
  // Private folders are hidden for reading, but their metadata stays readable through the next
  // rule.
  lines.push_back("(deny file-read* " + privates + ")");
  lines.push_back("(allow file-read-metadata " + privates + ")");
  // In strict mode the home directory is denied after the private-folder rules, and the tool
  // allowance follows it so that it re-grants tool paths inside home.
  if (strict) {
    const ToolRead allowed = tool_allow(root, home, inputs);
    std::string allowance = filters("subpath", allowed.dirs);
    for (const auto& file : allowed.files) allowance.append(" (literal ").append(sbq(file)).append(")");
    lines.push_back("(deny file-read* (subpath " + sbq(home) + "))");
    lines.push_back("(allow file-read-metadata (subpath " + sbq(home) + "))");
    lines.push_back("(allow file-read* " + allowance + ")");
  }
  // Reopening comes after the home denial so that a folder inside home stays readable, but before
  // the secret denials so that key stores inside the folder stay hidden.
  lines.push_back("(allow file-read* " + filters("subpath", reopen(root, repo, home, inputs.extra)) + ")");
  const std::string secrets = sb_sub(home, kSecretDirs);
  lines.push_back("(deny file-read* " + secrets + ")");
  if (strict) {
    const std::string credentials = sb_sub(home, kCredentialFiles);
    lines.push_back("(deny file-read* " + credentials + ")");
    lines.push_back("(deny file-read-metadata " + secrets + " " + credentials + ")");
    lines.emplace_back("(deny network*)");
  }
  // Protected git denials come last so that they override the write grants on the folder and the
  // repository's directories.
  for (const auto& git : protected_dirs) {
    if (auto line = git_deny_line(git)) lines.push_back(std::move(*line));
  }
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  return text;
}

bool link_followable(std::string_view home, std::string_view root, const std::vector<std::string>& repo_dirs,
                     std::string_view path) {
  // Paths the sandboxed process can write (the folder, the repository's directories) are never
  // followed.
  if (within(path, root) || within_any(path, repo_dirs)) return false;
  // Inside home, only the writable cache directories are excluded; outside home, the temporary
  // roots are excluded.
  if (within(path, home)) return !within_any(path, under(home, kCacheDirs));
  return std::none_of(kTempRoots.begin(), kTempRoots.end(),
                      [&](std::string_view t) { return within(path, t); });
}

std::optional<std::string> follow_link(std::string_view home, std::string_view root,
                                       const std::vector<std::string>& repo_dirs, std::string_view path,
                                       const LinkFs& fs) {
  // Resolving against "/" makes the path absolute and normalised before the first query.
  std::string current = node_path::resolve("/", path);
  int steps = kMaxLinkSteps;
  for (;;) {
    const std::string parent = node_path::dirname(current);
    const auto canonical_parent = fs.real(parent);
    // The parent must already be canonical, so only the final component may be a link; a link
    // anywhere in the parent chain gives nothing.
    if (!canonical_parent || *canonical_parent != parent) return std::nullopt;
    const auto entry = fs.lstat(current);
    if (!entry) return std::nullopt;
    if (!entry->is_link) return current;
    // `steps` counts the links still allowed: after 8 links have been followed, a ninth gives
    // nothing.
    if (steps == 0 || !link_followable(home, root, repo_dirs, current)) return std::nullopt;
    --steps;
    // A relative target is resolved against the link's parent; an absolute target replaces the
    // path.
    current = node_path::resolve(parent, entry->target);
  }
}

}  // namespace skw
