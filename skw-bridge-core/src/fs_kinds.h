#pragma once
// The file kinds of the protocol (read, write, list, listAll, delete, folders), the base-directory
// rule, directory reading and the folder-name rule. Every function here blocks: callers run it on
// the folder's gate (FsGate). Paths named by a request are scoped first (safe_from), and every
// operating-system error is answered in Node's form ("ENOENT: no such file or directory, open
// '/a/b.txt'").

#include "skw-bridge-core/src/git_paths.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skw {

inline constexpr std::string_view kMissingBaseText = "실행 폴더가 존재하지 않습니다: ";
inline constexpr std::string_view kDeleteRootText = "연결 폴더 루트는 삭제할 수 없습니다";
inline constexpr std::size_t kListAllLimit = 1000;
inline constexpr std::size_t kFoldersLimit = 200;

// One directory entry; the three flags describe the entry itself (links are not followed).
struct Entry {
  std::string name;  // converted from the file system's bytes lossily
  bool is_dir = false;
  bool is_symlink = false;
  bool is_file = false;
};

// Subfolders of a folder, relative to the connected root, and whether the list was cut.
struct FolderList {
  std::vector<std::string> paths;
  bool truncated = false;
};

// The request's base directory: the root when no folder is named, else the scoped folder when it
// is a directory (links followed), else the missing-base text followed by the resolved path.
[[nodiscard]] tl::expected<std::string, std::string> resolve_base(std::string_view root,
                                                                  std::optional<std::string_view> folder);

// The entries of a directory sorted by the bytes of their names. Errors name "scandir" and the
// directory, or "lstat" and the entry's path when its type has to be asked for and cannot be.
[[nodiscard]] tl::expected<std::vector<Entry>, std::string> read_dir_sorted(const std::string& directory);

// The whole file as text, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] tl::expected<std::string, std::string> read(std::string_view base,
                                                          std::optional<std::string_view> path);

// Writes the lenient base64 decoding of `content_b64` (absent: nothing, which creates or empties
// the file), creating missing parent directories the way Node's recursive mkdir does. Protected
// git paths are refused first.
[[nodiscard]] tl::expected<void, std::string> write(std::string_view base,
                                                    std::optional<std::string_view> path,
                                                    std::optional<std::string_view> content_b64,
                                                    const GitGuard& guard);

// The names in a directory, a directory's name followed by "/" (a link to one gets no "/").
[[nodiscard]] tl::expected<std::vector<std::string>, std::string> list(std::string_view base,
                                                                       std::optional<std::string_view> path);

// Up to 1000 paths of files below `base`, relative to it, depth first in name order; links are
// neither listed nor followed, directories are not listed.
[[nodiscard]] tl::expected<std::vector<std::string>, std::string> list_all(std::string_view base);

// Removes a file, a link (never what it points to) or a directory with everything in it. A missing
// path succeeds; the base itself and protected git paths are refused.
[[nodiscard]] tl::expected<void, std::string> delete_path(std::string_view base,
                                                          std::optional<std::string_view> path,
                                                          const GitGuard& guard);

// Up to 200 subfolders (no links, no names starting with ".") of the scoped folder, relative to
// the connected root.
[[nodiscard]] tl::expected<FolderList, std::string> folders(std::string_view root,
                                                            std::optional<std::string_view> path);

// Writes `bytes` to the scoped file `name` (created or truncated; no directories are created),
// after the git write check. The file service behind the browser's screenshots.
[[nodiscard]] tl::expected<void, std::string> save_file(std::string_view base,
                                                        std::optional<std::string_view> name,
                                                        std::string_view bytes, const GitGuard& guard);

// The last non-empty piece of the path split at "/" and "\"; the path itself when there is none.
[[nodiscard]] std::string folder_name_of(std::string_view path);

}  // namespace skw
