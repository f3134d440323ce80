/*
 * Wraps lstat, stat, realpath, read, write and open so that each one reports failure as an error
 * number. Every call that takes a path first refuses a path with an embedded NUL, returning
 * EINVAL. The read, write and open loops retry when interrupted by EINTR.
 */
#include "skw-bridge-core/src/posix_fs.h"

#include "skw-platform/src/utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace skw::posix_fs {

int lstat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return EINVAL;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

int stat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return EINVAL;
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return lstat_path(path, st) == 0;
}

// With a null buffer, realpath allocates its result, and the unique_ptr frees it on every return.
// errno is read before any other call can change it.
tl::expected<std::string, int> canonical(const std::string& path) {
  if (has_nul(path)) return tl::unexpected(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return tl::unexpected(errno);
  return utf::lossy_utf8(resolved.get());
}

// Returns at end of file (a read of 0). Any error other than EINTR discards the data read so far.
tl::expected<std::string, int> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A short write advances the view past the bytes already written and tries again with the rest.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int open_path(const std::string& path, int flags, mode_t mode) {
  if (has_nul(path)) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    // O_CLOEXEC is always added, so the descriptor is closed in any child that calls exec.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace skw::posix_fs
