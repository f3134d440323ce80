/*
 * Holds the pure text rules of task worktrees: checking task ids, deriving branch names and
 * locations, testing path containment, judging NUL-separated status entries to decide whether a
 * worktree may be removed, and building the new "info/exclude" text. None of it touches the file
 * system or runs git.
 */
#include "skw-bridge-core/src/worktree_status.h"

#include "skw-bridge-core/src/js_text.h"

#include <algorithm>
#include <array>

namespace skw::worktree {

namespace {

constexpr std::size_t kTaskIdMin = 8;
constexpr std::size_t kTaskIdMax = 64;
constexpr std::size_t kBranchIdUnits = 8;

constexpr std::array<std::string_view, 7> kDisposableNames = {
    "venv", ".venv", "__pycache__", ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache",
};

bool task_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whole components are compared after a trailing '/' is dropped: "app/node_modules/x" is
// disposable at its second component, while "app/mynode_modules" is not.
bool disposable(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  while (true) {
    auto slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (std::find(kDisposableNames.begin(), kDisposableNames.end(), component) != kDisposableNames.end())
      return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

bool task_id_ok(std::string_view task_id) {
  return task_id.size() >= kTaskIdMin && task_id.size() <= kTaskIdMax &&
         std::all_of(task_id.begin(), task_id.end(), task_id_char);
}

std::string branch_name(std::string_view task_id) {
  // utf16_prefix counts UTF-16 code units; a valid id is all ASCII, so "abcdef1234" yields the
  // prefix followed by "abcdef12".
  return std::string(kBranchPrefix) + utf16_prefix(task_id, kBranchIdUnits);
}

std::string worktree_location(std::string_view task_id) {
  return std::string(kWorktreesDir) + "/" + std::string(task_id);
}

// Purely textual: "/a/bc" is not within "/a/b" because the next character must be '/' (unless
// parent already ends in '/'), and equal strings count as within.
bool within(std::string_view child, std::string_view parent) {
  if (!child.starts_with(parent)) return false;
  if (child.size() == parent.size()) return true;
  return parent.ends_with('/') || child[parent.size()] == '/';
}

// Any entry not starting with "!! " returns Changes at once; when every entry has that prefix, the
// result is Disposable if each lies under a disposable name and IgnoredOnly otherwise. Empty input
// is Disposable.
RemoveVerdict remove_verdict(std::string_view status) {
  bool all_disposable = true;
  while (!status.empty()) {
    auto nul = status.find('\0');
    std::string_view entry = status.substr(0, nul);
    status.remove_prefix(nul == std::string_view::npos ? status.size() : nul + 1);
    if (entry.empty()) continue;
    if (entry.size() < 3 || !entry.starts_with("!! ")) return RemoveVerdict::Changes;
    if (!disposable(entry.substr(3))) all_disposable = false;
  }
  return all_disposable ? RemoveVerdict::Disposable : RemoveVerdict::IgnoredOnly;
}

std::optional<std::string> exclude_with_worktrees(std::string_view old) {
  std::string_view rest = old;
  while (true) {
    auto feed = rest.find('\n');
    // Lines are compared after trimming, so a line of the exclude text with surrounding spaces
    // counts as already present.
    if (js_trim(rest.substr(0, feed)) == kExcludeLine) return std::nullopt;
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  std::string content(old);
  // A missing final line feed is added first so the new line does not join the last existing one.
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += kExcludeLine;
  content += '\n';
  return content;
}

}  // namespace skw::worktree
