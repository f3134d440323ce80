/*
 * Builds the sandbox data of a folder. sandbox_profiles canonicalises the home directory, and
 * resolve_tool_inputs moves the input directories under it and follows their links through LinkFs.
 * Both profile texts and the tool read scope are then built from the same resolved inputs.
 * reachable answers read questions against a ReadScope, and system_lstat supplies this machine's
 * link information.
 */
#include "skw-bridge-core/src/sandbox.h"

#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-platform/src/utf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace skw {

namespace {

// A missing repo or empty paths give no directories.
std::vector<std::string> repo_dirs_of(const std::optional<GitPaths>& repo) {
  std::vector<std::string> out;
  if (!repo) return out;
  if (!repo->git_dir.empty()) out.push_back(repo->git_dir);
  if (!repo->common_dir.empty()) out.push_back(repo->common_dir);
  return out;
}

std::optional<LinkFs::Entry> system_lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // An existing entry that is not a link gives a default Entry; a failing lstat or readlink gives
  // nothing.
  if (!S_ISLNK(st.st_mode)) return LinkFs::Entry{};
  // A link's size is the length of its target, and one more byte lets a full buffer signal a
  // possible cut. For example, target "a/b" with size 3 gets a buffer of 4 and readlink returns 3.
  // A size of 0 starts at 4096.
  std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    // When readlink fills the whole buffer the target may have been cut, so the buffer doubles and
    // the read is repeated.
    target.resize(target.size() * 2);
  }
  return LinkFs::Entry{true, utf::lossy_utf8(target)};
}

}  // namespace

LinkFs system_link_fs() {
  return LinkFs{[](const std::string& path) { return real(path); }, &system_lstat};
}

std::vector<std::string> mise_env_dirs(const EnvPairs& env) {
  std::vector<std::string> out;
  for (std::string_view name : kToolEnvNames) {
    const bool xdg = name.starts_with("XDG_");
    const bool mise = name.starts_with("MISE_");
    // Every pair with a matching key counts, so a name that appears twice adds the directories of
    // both values.
    for (const auto& [key, value] : env) {
      if (key != name) continue;
      std::vector<std::string_view> pieces;
      // For example, "/a::b:/c" splits into "/a", "", "b" and "/c", and only "/a" and "/c" are
      // kept.
      if (name == "MISE_SHARED_INSTALL_DIRS") {
        std::string_view rest = value;
        for (;;) {
          const auto colon = rest.find(':');
          pieces.push_back(rest.substr(0, colon));
          if (colon == std::string_view::npos) break;
          rest.remove_prefix(colon + 1);
        }
      } else {
        pieces.push_back(value);
      }
      for (std::string_view piece : pieces) {
        if (!piece.starts_with('/')) continue;
        if (xdg) {
          // For example, XDG_DATA_HOME=/x/data gives "/x/data/mise".
          out.push_back(node_path::join({piece, "mise"}));
        } else if (mise) {
          out.push_back(node_path::normalize(piece));
        }
      }
    }
  }
  return out;
}

ReadInputs resolve_tool_inputs(std::string_view root, const std::optional<GitPaths>& repo,
                               std::string_view raw_home, std::string_view home, const ReadInputs& inputs,
                               const LinkFs& fs) {
  const auto repo_dirs = repo_dirs_of(repo);
  ReadInputs out;
  for (const auto& entry : inputs.dirs) {
    const std::string rel = node_path::relative(raw_home, entry);
    std::string moved;
    // For example, with raw_home "/h/link" and home "/h/real", "/h/link/.cfg" becomes
    // "/h/real/.cfg", "/h/link" becomes "/h/real", and "/opt/t" stays as it is.
    if (rel == ".." || rel.starts_with("../")) {
      moved = entry;
    } else if (rel.empty()) {
      moved = std::string(home);
    } else {
      moved = node_path::join({home, rel});
    }
    if (auto followed = follow_link(home, root, repo_dirs, moved, fs))
      out.dirs.push_back(std::move(*followed));
  }
  for (std::string_view entry : kToolHomes) {
    const std::string joined = node_path::join({home, entry});
    auto followed = follow_link(home, root, repo_dirs, joined, fs);
    // A tool home is added only when following links changed its path.
    if (followed && *followed != joined) out.dirs.push_back(std::move(*followed));
  }
  for (const auto& file : inputs.files) {
    if (auto canonical = fs.real(file)) out.files.push_back(std::move(*canonical));
  }
  out.extra = inputs.extra;
  return out;
}

ReadScope tool_read_scope(std::string_view root, const std::optional<GitPaths>& repo, std::string_view home,
                          const ReadInputs& inputs) {
  // The tool grants come first and the reopened folders are appended, the order ReadScope
  // documents.
  ToolRead allowed = tool_allow(root, home, inputs);
  ReadScope scope{std::string(home), std::move(allowed.dirs), std::move(allowed.files)};
  auto reopened = reopen(root, repo, home, inputs.extra);
  scope.dirs.insert(scope.dirs.end(), std::make_move_iterator(reopened.begin()),
                    std::make_move_iterator(reopened.end()));
  return scope;
}

bool reachable(const ReadScope& scope, std::string_view path) {
  // Secret folders and credential files are checked before any grant, so a granted folder that
  // contains one does not open it.
  if (!within(path, scope.home)) return true;
  const auto hidden = [&](std::string_view entry) {
    return within(path, node_path::join({scope.home, entry}));
  };
  if (std::any_of(kSecretDirs.begin(), kSecretDirs.end(), hidden)) return false;
  if (std::any_of(kCredentialFiles.begin(), kCredentialFiles.end(), hidden)) return false;
  if (std::any_of(scope.dirs.begin(), scope.dirs.end(),
                  [&](const std::string& d) { return within(path, d); })) {
    return true;
  }
  // Single files match only by equal literal paths, never by prefix.
  const std::string literal = literal_path(path);
  return std::any_of(scope.files.begin(), scope.files.end(),
                     [&](const std::string& f) { return literal_path(f) == literal; });
}

std::optional<Profiles> sandbox_profiles(std::string_view root, const std::optional<GitPaths>& repo,
                                         const std::vector<GitPaths>& protected_dirs,
                                         std::string_view raw_home, const ReadInputs& inputs,
                                         const LinkFs& fs) {
  // The canonical home also serves as the target of the moved input directories.
  const auto home = fs.real(std::string(raw_home));
  if (!home) return std::nullopt;
  const ReadInputs resolved = resolve_tool_inputs(root, repo, raw_home, *home, inputs, fs);
  // The flag false builds the exec profile and true the tool profile, matching the field order of
  // Profiles.
  return Profiles{
      build_sandbox_profile_with(root, repo, protected_dirs, *home, false, resolved),
      build_sandbox_profile_with(root, repo, protected_dirs, *home, true, resolved),
      tool_read_scope(root, repo, *home, resolved),
  };
}

}  // namespace skw
