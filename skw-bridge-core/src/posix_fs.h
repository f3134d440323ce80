#pragma once
// Thin wrappers of the POSIX file-system calls the folder guards use. Paths are UTF-8 text that
// may hold a NUL character (it comes from a request); such a path is never handed to the kernel,
// which would see only the part before the NUL: the call fails with EINVAL instead.

#include <dirent.h>
#include <sys/stat.h>

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace skw::posix_fs {

[[nodiscard]] inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open directory stream, closed when dropped.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// lstat(2) / stat(2): 0 on success, else the error number.
[[nodiscard]] int lstat_path(const std::string& path, struct stat& st);
[[nodiscard]] int stat_path(const std::string& path, struct stat& st);

// Whether lstat(2) succeeds.
[[nodiscard]] bool lexists(const std::string& path);

// realpath(3): the canonical path (links resolved) converted to UTF-8 lossily, or the error number.
[[nodiscard]] tl::expected<std::string, int> canonical(const std::string& path);

// The whole content of an open file descriptor, or the error number of the failing read(2).
[[nodiscard]] tl::expected<std::string, int> read_all(int fd);

// Writes all bytes, retrying short writes; 0 or the error number of the failing write(2).
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// open(2) retried on EINTR; the descriptor or -1 with errno set.
[[nodiscard]] int open_path(const std::string& path, int flags, mode_t mode = 0);

}  // namespace skw::posix_fs
