#pragma once
// The single-instance lock: an exclusive advisory lock on `instance.lock` in the support
// directory, held for the life of the process. The lock lives exactly as long as the open file,
// so a crashed helper releases it; the file itself is never deleted. The holder writes an owner
// record {"exe":…,"pid":…} into it so a second helper can say who holds it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace skw::helper {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::chrono::milliseconds kLockRetryInterval{100};
inline constexpr std::uint64_t kDefaultLockWaitMs = 15000;

// The held lock; closing the file releases it.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  void release();

 private:
  int fd_;
};

// Another process held the lock until the wait ended; `owner_exe` is the `exe` of its record
// ("" when the record could not be read).
struct LockConflict {
  std::string owner_exe;
};
// The lock file could not be opened or locked.
struct LockFailed {};

using LockOutcome = std::variant<InstanceLock, LockConflict, LockFailed>;

// Takes the lock, waiting up to `wait` in steps of 100 ms while another process holds it.
// `on_wait` is called once, before the first retry (not at all when the wait is zero). On success
// the file's content is replaced by `owner_record`; errors while writing it are ignored.
LockOutcome acquire_instance_lock(std::string_view support_dir, std::chrono::milliseconds wait,
                                  const std::function<void()>& on_wait, std::string_view owner_record);

// {"exe":…,"pid":…} compact, in this order, without a line end.
std::string owner_record(std::string_view exe, pid_t pid);

// The `exe` text of an owner record; "" when the record is not a JSON object or `exe` not a text.
std::string owner_exe_from_record(std::string_view record);

// The canonical absolute path of the running executable (invalid UTF-8 replaced), "" when unknown.
std::string current_executable_path();

}  // namespace skw::helper
