/*
 * Implements the protocol's file operations over blocking POSIX calls. Each entry point first
 * scopes the requested path against its base with safe_from, refuses paths that hold NUL bytes,
 * and reports failures as Node-style error text from node_error. Write, delete and save_file also
 * pass the scoped path through assert_git_path_allowed with the caller's GitGuard before touching
 * the disk. Every listing goes through read_dir_sorted, which gives name-sorted entries typed
 * without following links; list, list_all and folders only shape those entries differently.
 */
#include "skw-bridge-core/src/fs_kinds.h"

#include "skw-bridge-core/src/base64_lenient.h"
#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"
#include "skw-bridge-core/src/scope.h"
#include "skw-platform/src/utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace skw {

namespace {

// Runs before any C call, because c_str() would quietly cut the path at its first NUL and act on a
// shorter path.
tl::expected<void, std::string> no_null_bytes(const std::string& path) {
  if (posix_fs::has_nul(path)) return tl::unexpected(node_error::null_bytes(path));
  return {};
}

// Joins through node_path, so the paths built here match the form Node would produce.
std::string join(std::string_view a, std::string_view b) { return node_path::join({a, b}); }

// Node's recursive mkdir (MKDirpSync): creates `dir` and its missing ancestors with mode 0777.
tl::expected<void, std::string> make_directories(const std::string& dir) {
  // Uses an explicit stack instead of recursion: on ENOENT the path is pushed back under its
  // parent, so the parent is made first and the child retried. Example: only "/a" exists and dir
  // is "/a/b/c"; mkdir "/a/b/c" fails, the stack becomes ["/a/b/c", "/a/b"], "/a/b" is made, then
  // "/a/b/c" succeeds.
  std::vector<std::string> stack{dir};
  while (!stack.empty()) {
    std::string x = std::move(stack.back());
    stack.pop_back();
    int err = ::mkdir(x.c_str(), 0777) == 0 ? 0 : errno;
    if (err == 0) continue;
    if (err == ENOENT) {
      std::string parent = node_path::dirname(x);
      // The parent equals the path only at the top ("/"), so an ENOENT there cannot be cured by
      // climbing further.
      if (parent == x) return tl::unexpected(node_error::format(err, "mkdir", x));
      stack.push_back(std::move(x));
      stack.push_back(std::move(parent));
      continue;
    }
    // These codes are reported at once, with no check of what already sits at the path.
    if (err == EACCES || err == ENOTDIR || err == ENOSPC)
      return tl::unexpected(node_error::format(err, "mkdir", x));
    // For any other failure, such as EEXIST, the path is accepted if stat (which follows links)
    // shows a directory, so an existing directory or a link to one passes.
    struct stat st {};
    if (int query = posix_fs::stat_path(x, st)) return tl::unexpected(node_error::format(query, "mkdir", x));
    if (S_ISDIR(st.st_mode)) continue;
    // Something other than a directory is in the way. If deeper directories still wait on the
    // stack the error is reported as ENOTDIR, otherwise as EEXIST.
    int code = err == EEXIST && !stack.empty() ? ENOTDIR : EEXIST;
    return tl::unexpected(node_error::format(code, "mkdir", x));
  }
  return {};
}

// Creates or truncates `path` (mode 0666 before umask) and writes all bytes to it.
tl::expected<void, std::string> write_bytes(const std::string& path, std::string_view bytes) {
  // The descriptor is closed before the write result is checked, so it is released on both paths.
  // A write failure names only "write" and no path, which is Node's form.
  int fd = posix_fs::open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return tl::unexpected(node_error::format(errno, "open", path));
  int err = posix_fs::write_all(fd, bytes);
  ::close(fd);
  if (err) return tl::unexpected(node_error::format(err, "write"));
  return {};
}

// Compares std::string, that is by bytes, so "B" sorts before "a".
bool has_name_order(const Entry& a, const Entry& b) { return a.name < b.name; }

}  // namespace

// An empty folder name is treated like no folder. The directory test uses stat, so a link to a
// directory counts as one.
tl::expected<std::string, std::string> resolve_base(std::string_view root,
                                                    std::optional<std::string_view> folder) {
  if (!folder || folder->empty()) return std::string(root);
  auto p = safe_from(root, folder);
  // A scoping failure is returned unchanged.
  if (!p) return p;
  struct stat st {};
  if (posix_fs::stat_path(*p, st) == 0 && S_ISDIR(st.st_mode)) return p;
  return tl::unexpected(std::string(kMissingBaseText) + *p);
}

tl::expected<std::vector<Entry>, std::string> read_dir_sorted(const std::string& directory) {
  if (posix_fs::has_nul(directory)) return tl::unexpected(node_error::null_bytes(directory));
  posix_fs::DirHandle dir(::opendir(directory.c_str()));
  if (!dir) return tl::unexpected(node_error::format(errno, "scandir", directory));
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first is the only way to
    // tell the two apart.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) return tl::unexpected(node_error::format(errno, "scandir", directory));
      break;
    }
    std::string_view raw(item->d_name);
    if (raw == "." || raw == "..") continue;
    Entry entry;
    // The lossy name is used in joined paths and in reported paths, while fstatat below still uses
    // the raw d_name bytes.
    entry.name = utf::lossy_utf8(raw);
    unsigned char type = item->d_type;
    // Some file systems leave d_type unset, so the type is read with fstatat relative to the open
    // directory, without following links. Fifos, sockets and devices end up with all three flags
    // false.
    if (type == DT_UNKNOWN) {
      std::string full = join(directory, entry.name);
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return tl::unexpected(node_error::format(errno, "lstat", full));
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    entry.is_dir = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    entry.is_file = type == DT_REG;
    entries.push_back(std::move(entry));
  }
  // A stable sort keeps readdir order for names that compare equal, which can happen after lossy
  // conversion.
  std::stable_sort(entries.begin(), entries.end(), has_name_order);
  return entries;
}

tl::expected<std::string, std::string> read(std::string_view base, std::optional<std::string_view> path) {
  auto p = safe_from(base, path);
  if (!p) return p;
  if (auto ok = no_null_bytes(*p); !ok) return tl::unexpected(ok.error());
  int fd = posix_fs::open_path(*p, O_RDONLY);
  // An open failure names the path; a read failure below names only "read".
  if (fd < 0) return tl::unexpected(node_error::format(errno, "open", *p));
  auto bytes = posix_fs::read_all(fd);
  ::close(fd);
  if (!bytes) return tl::unexpected(node_error::format(bytes.error(), "read"));
  return utf::lossy_utf8(*bytes);
}

// The git check runs before any directory is created, so a refused path leaves nothing behind. An
// absent content decodes as "", which creates or empties the file.
tl::expected<void, std::string> write(std::string_view base, std::optional<std::string_view> path,
                                      std::optional<std::string_view> content_b64, const GitGuard& guard) {
  auto p = safe_from(base, path);
  if (!p) return tl::unexpected(p.error());
  if (auto allowed = assert_git_path_allowed(guard, *p, path, false); !allowed) return allowed;
  std::string dir = node_path::dirname(*p);
  if (auto ok = no_null_bytes(dir); !ok) return ok;
  if (auto made = make_directories(dir); !made) return made;
  std::string bytes = base64_lenient::decode(content_b64.value_or(""));
  if (auto ok = no_null_bytes(*p); !ok) return ok;
  return write_bytes(*p, bytes);
}

tl::expected<std::vector<std::string>, std::string> list(std::string_view base,
                                                         std::optional<std::string_view> path) {
  auto p = safe_from(base, path);
  if (!p) return tl::unexpected(p.error());
  if (auto ok = no_null_bytes(*p); !ok) return tl::unexpected(ok.error());
  auto entries = read_dir_sorted(*p);
  if (!entries) return tl::unexpected(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  // A link to a directory has is_dir false, so it gets no trailing "/".
  for (auto& entry : *entries) names.push_back(entry.is_dir ? entry.name + "/" : entry.name);
  return names;
}

// Walks depth first with an explicit stack of levels, each keeping its sorted entries and a
// cursor. A directory is entered as soon as it is met, so its files come before those of later
// siblings. Example: a root holding "a/x" and "b" gives "a/x" then "b". Any unreadable
// subdirectory fails the whole listing.
tl::expected<std::vector<std::string>, std::string> list_all(std::string_view base) {
  struct Level {
    std::string directory;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::string root(base);
  auto top = read_dir_sorted(root);
  if (!top) return tl::unexpected(top.error());
  std::vector<Level> stack;
  stack.push_back({root, std::move(*top)});
  std::vector<std::string> paths;
  // The limit is checked before each step, so the result never exceeds kListAllLimit and the walk
  // stops once it is reached.
  while (!stack.empty() && paths.size() < kListAllLimit) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    if (entry.is_symlink) continue;
    std::string full = join(level.directory, entry.name);
    if (entry.is_dir) {
      auto entries = read_dir_sorted(full);
      if (!entries) return tl::unexpected(entries.error());
      stack.push_back({std::move(full), std::move(*entries)});
      continue;
    }
    // Every entry that is neither a directory nor a link is listed, including entries that are not
    // regular files.
    paths.push_back(node_path::relative(root, full));
  }
  return paths;
}

tl::expected<void, std::string> delete_path(std::string_view base, std::optional<std::string_view> path,
                                            const GitGuard& guard) {
  auto p = safe_from(base, path);
  if (!p) return tl::unexpected(p.error());
  // Only exact textual equality with the base is refused here.
  if (*p == base) return tl::unexpected(std::string(kDeleteRootText));
  if (auto allowed = assert_git_path_allowed(guard, *p, path, true); !allowed) return allowed;
  if (auto ok = no_null_bytes(*p); !ok) return ok;
  struct stat st {};
  // lstat is used, so a link is itself removed and its target is never touched. A path already
  // missing counts as deleted.
  if (int err = posix_fs::lstat_path(*p, st)) {
    if (err == ENOENT) return {};
    return tl::unexpected(node_error::format(err, "lstat", *p));
  }
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(*p, ec);
    // A missing path during removal is ignored, because an entry that vanishes part way is already
    // gone.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return tl::unexpected(node_error::format(ec, "rmdir", *p));
    return {};
  }
  if (::unlink(p->c_str()) != 0 && errno != ENOENT)
    return tl::unexpected(node_error::format(errno, "unlink", *p));
  return {};
}

tl::expected<FolderList, std::string> folders(std::string_view root, std::optional<std::string_view> path) {
  auto p = safe_from(root, path);
  if (!p) return tl::unexpected(p.error());
  if (auto ok = no_null_bytes(*p); !ok) return tl::unexpected(ok.error());
  auto entries = read_dir_sorted(*p);
  if (!entries) return tl::unexpected(entries.error());
  FolderList result;
  for (const auto& entry : *entries) {
    // Links have is_dir false and are skipped along with names starting with ".".
    if (!entry.is_dir || entry.name.starts_with('.')) continue;
    // truncated is set only when a further qualifying folder exists beyond kFoldersLimit.
    if (result.paths.size() == kFoldersLimit) {
      result.truncated = true;
      break;
    }
    // Paths are relative to the connected root, not to the folder that was listed.
    result.paths.push_back(node_path::relative(root, join(*p, entry.name)));
  }
  return result;
}

tl::expected<void, std::string> save_file(std::string_view base, std::optional<std::string_view> name,
                                          std::string_view bytes, const GitGuard& guard) {
  auto p = safe_from(base, name);
  if (!p) return tl::unexpected(p.error());
  if (auto allowed = assert_git_path_allowed(guard, *p, name, false); !allowed) return allowed;
  if (auto ok = no_null_bytes(*p); !ok) return ok;
  // No parent directories are created, so a missing parent fails with Node's ENOENT open error.
  return write_bytes(*p, bytes);
}

// Splits on both separators and keeps the last non-empty piece. Examples: "/a/b/" gives "b",
// "C:\\x\\y" gives "y", while "///" and "" have no piece and are returned as they are. The loop
// runs while start <= size, so a final piece that ends at the path's end is still taken.
std::string folder_name_of(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? std::string(path) : std::string(last);
}

}  // namespace skw
