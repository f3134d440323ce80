/*
 * Implements the single-instance lock with flock on a file in the support directory.
 * acquire_instance_lock tries a non-blocking exclusive lock, then retries every 100 ms until the
 * deadline. On success it overwrites the file with the owner record and hands the descriptor to
 * InstanceLock, which closes it, releasing the lock, on destruction or move-assignment. On a
 * conflict it reads the holder's record to name its executable; other errors close the file and
 * yield LockFailed.
 */
#include "skw-helper/src/instance.h"

#include "skw-platform/src/json.h"
#include "skw-platform/src/utf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace skw::helper {

namespace {

enum class TryLock { kAcquired, kWouldBlock, kFailed };

TryLock try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryLock::kAcquired;
    if (errno == EINTR) continue;
    // EWOULDBLOCK and EAGAIN mean another open file holds the lock. Any other errno counts as a
    // failure.
    return errno == EWOULDBLOCK || errno == EAGAIN ? TryLock::kWouldBlock : TryLock::kFailed;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_owner_record(int fd, std::string_view record) {
  // Truncating first removes a longer record left by an earlier holder. A failed step skips the
  // rest, and the lock stays held either way.
  if (::ftruncate(fd, 0) != 0) return;
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  write_all(fd, record);
}

std::string read_whole(int fd) {
  std::string bytes;
  // Reads from offset 0 to end of file; after a seek or read error it returns whatever was read so
  // far.
  if (::lseek(fd, 0, SEEK_SET) != 0) return bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

LockOutcome acquired(int fd, std::string_view record) {
  write_owner_record(fd, record);
  return InstanceLock(fd);
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock this object already holds is released before it takes the other's descriptor.
    // Self-assignment changes nothing.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LockOutcome acquire_instance_lock(std::string_view support_dir, std::chrono::milliseconds wait,
                                  const std::function<void()>& on_wait, std::string_view owner_record) {
  auto path = std::filesystem::path(support_dir) / kInstanceLockFile;
  // Close-on-exec: a command started by the helper must not keep the lock alive after it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LockFailed{};
  // The deadline is fixed before the first try, so the first try counts toward the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;

  switch (try_lock(fd)) {
    case TryLock::kAcquired:
      return acquired(fd, owner_record);
    case TryLock::kFailed:
      ::close(fd);
      return LockFailed{};
    case TryLock::kWouldBlock:
      break;
  }
  // With a zero wait the deadline has already passed, so there is no on_wait call and no retry;
  // the result goes straight to a conflict.
  if (std::chrono::steady_clock::now() < deadline) {
    on_wait();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kLockRetryInterval);
      switch (try_lock(fd)) {
        case TryLock::kAcquired:
          return acquired(fd, owner_record);
        case TryLock::kFailed:
          ::close(fd);
          return LockFailed{};
        case TryLock::kWouldBlock:
          break;
      }
    }
  }
  // The record is read while the other process still holds the lock; flock is advisory and does
  // not block reads.
  LockConflict conflict{owner_exe_from_record(read_whole(fd))};
  ::close(fd);
  return conflict;
}

std::string owner_record(std::string_view exe, pid_t pid) {
  std::string out = "{\"exe\":";
  json::append_quoted(out, exe);
  out += ",\"pid\":";
  out += std::to_string(pid);
  out += "}";
  return out;
}

std::string owner_exe_from_record(std::string_view record) {
  auto object = json::parse_object(record);
  if (!object) return "";
  const auto* exe = object->if_contains("exe");
  if (exe == nullptr || !exe->is_string()) return "";
  return std::string(exe->get_string());
}

std::string current_executable_path() {
  std::error_code error;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call only stores the needed size. The buffer gets one extra byte beyond it.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return "";
  auto path = std::filesystem::canonical(buffer.data(), error);
#else
  // /proc/self/exe is a symlink; canonical resolves it to the executable's real path.
  auto path = std::filesystem::canonical("/proc/self/exe", error);
#endif
  if (error) return "";
  return utf::lossy_utf8(path.string());
}

}  // namespace skw::helper
