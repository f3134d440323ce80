/*
 * Carries out the blocking file-system steps of task worktrees with raw POSIX calls and reports
 * failures as Node-compatible error texts. make_dirs climbs to the first existing ancestor and
 * creates directories on the way back down. write_no_follow replaces a file through an exclusively
 * created temporary and a rename, and both write_base_sha and exclude_worktree_dir end in it.
 * exclude_worktree_dir reads the old file through read_regular_bytes, gets the new text from
 * exclude_with_worktrees and writes it while holding a process-wide mutex.
 */
#include "skw-bridge-core/src/worktree_fs.h"

#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"
#include "skw-bridge-core/src/scope.h"
#include "skw-bridge-core/src/worktree_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace skw::worktree {

namespace {

std::string join(std::string_view dir, std::string_view name) { return node_path::join({dir, name}); }

// Uses lstat so that the link itself is examined; a missing path or a failed lstat counts as not a
// link.
bool is_link(const std::string& path) {
  struct stat st {};
  return posix_fs::lstat_path(path, st) == 0 && S_ISLNK(st.st_mode);
}

// The bytes of a regular file (not a link) of at most `limit` bytes, unchanged.
std::optional<std::string> read_regular_bytes(const std::string& path, std::size_t limit) {
  // Type and size are checked on the path without following a link, so oversized or non-regular
  // files are rejected before any open.
  struct stat st {};
  if (posix_fs::lstat_path(path, st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > limit)
    return std::nullopt;
  // O_NOFOLLOW refuses a link that replaced the file after the lstat, and O_NONBLOCK keeps the
  // open from blocking should a FIFO have taken its place.
  int fd = posix_fs::open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat opened {};
  // The opened descriptor is checked again because the path could have changed between lstat and
  // open, and the limit is applied again to the bytes actually read because the file may have
  // grown.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    auto bytes = posix_fs::read_all(fd);
    if (bytes && bytes->size() <= limit) content = std::move(*bytes);
  }
  ::close(fd);
  return content;
}

// Serialises the read-modify-write of "info/exclude" among the adds of this process, which share
// the temporary file name of `write_no_follow`.
std::mutex& exclude_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

tl::expected<void, std::string> check_scope(std::string_view folder, std::string_view location) {
  // The worktrees directory itself is checked as well as the task's location, and the first
  // failure is returned.
  for (std::string_view path : {kWorktreesDir, location}) {
    auto scoped = safe_from(folder, path);
    if (!scoped) return tl::unexpected(std::move(scoped.error()));
  }
  return {};
}

tl::expected<void, std::string> make_dirs(const std::string& dir) {
  if (posix_fs::has_nul(dir)) return tl::unexpected(node_error::null_bytes(dir));
  // On ENOENT the parent is made recursively and the mkdir is retried once: for "a/b/c" with only
  // "a" present, "a/b" is made first, then "a/b/c".
  int err = ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno;
  if (err == ENOENT) {
    std::string parent = node_path::dirname(dir);
    // dirname of a root returns the root itself, which ends the recursion instead of looping.
    if (parent == dir) return tl::unexpected(node_error::format(err, "mkdir", dir));
    if (auto made = make_dirs(parent); !made) return made;
    err = ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno;
  }
  if (err == 0) return {};
  // EEXIST counts as success only when the existing entry is a directory (stat follows a link); a
  // file there keeps the error.
  if (err == EEXIST) {
    struct stat st {};
    if (posix_fs::stat_path(dir, st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return tl::unexpected(node_error::format(err, "mkdir", dir));
}

std::optional<std::string> read_base_sha(std::string_view meta) {
  // Trimming drops the line feed that write_base_sha appends.
  auto text = read_regular_file(join(meta, kBaseFileName), kBaseFileLimit);
  if (!text) return std::nullopt;
  return js_trim(*text);
}

tl::expected<void, std::string> write_base_sha(std::string_view meta, std::string_view sha) {
  return write_no_follow(meta, kBaseFileName, std::string(sha) + "\n");
}

tl::expected<void, std::string> write_no_follow(std::string_view dir, std::string_view name,
                                                std::string_view content) {
  const std::string target = join(dir, name);
  const std::string temp = join(dir, std::string(name) + ".skw-" + std::to_string(::getpid()));
  if (posix_fs::has_nul(temp)) return tl::unexpected(node_error::null_bytes(temp));
  // A leftover temporary, or a link planted under its name, is removed first so that the O_EXCL
  // create can succeed; ENOENT just means there was none.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
    return tl::unexpected(node_error::format(errno, "unlink", temp));
  int fd = posix_fs::open_path(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(node_error::format(errno, "open", temp));
  // Every failure after the create goes through this lambda, so the temporary is unlinked before
  // the error is returned.
  auto fail = [&temp](std::string text) -> tl::expected<void, std::string> {
    ::unlink(temp.c_str());
    return tl::unexpected(std::move(text));
  };
  if (int err = posix_fs::write_all(fd, content)) {
    ::close(fd);
    return fail(node_error::format(err, "write"));
  }
  if (::close(fd) != 0) return fail(node_error::format(errno, "close"));
  // rename swaps the target in one step, so a reader sees either the old or the new content; a
  // link at the target is replaced itself rather than followed.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(node_error::format(errno, "rename", temp));
  return {};
}

tl::expected<void, std::string> exclude_worktree_dir(std::string_view common) {
  // An "info/exclude" that fails the scope check is skipped silently rather than reported as an
  // error.
  if (!safe_from(common, "info/exclude")) return {};
  const std::string info = join(common, "info");
  const std::string file = join(info, "exclude");
  // The lock covers the link checks, the read and the write, so two adds cannot interleave on the
  // shared temporary name or drop each other's line.
  std::lock_guard lock(exclude_mutex());
  if (is_link(info) || is_link(file)) return {};
  if (auto made = make_dirs(info); !made) return made;
  std::string old;
  // A file that exists but cannot be read as a regular file within the limit is left alone rather
  // than overwritten with only the new line.
  if (posix_fs::lexists(file)) {
    auto text = read_regular_bytes(file, kExcludeFileLimit);
    if (!text) return {};
    old = std::move(*text);
  }
  auto updated = exclude_with_worktrees(old);
  // No value means the line is already present, so nothing is written.
  if (!updated) return {};
  return write_no_follow(info, "exclude", *updated);
}

void cleanup_failed_add(std::string_view worktree) {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(std::filesystem::path(std::string(worktree)), ignored);
}

}  // namespace skw::worktree
