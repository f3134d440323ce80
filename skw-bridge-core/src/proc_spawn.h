#pragma once
// Starting a child process for the process runner: posix_spawn into a new process group, with pipes
// or /dev/null for the three standard streams, under the process-wide start lock.

#include "skw-bridge-core/src/proc.h"

#include <tl/expected.hpp>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace skw::proc_detail {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Which of the child's standard streams are pipes (the others are /dev/null).
struct StdioPipes {
  bool in = false;
  bool out = false;
  bool err = false;
};

// A started child and the parent's ends of its pipes.
struct Spawned {
  pid_t pid = -1;
  UniqueFd in;   // write end, never written to
  UniqueFd out;  // read end
  UniqueFd err;  // read end
};

// Starts `program` with `args` (the program name is not among them), the environment, working
// directory and new process group. A bare program name is looked up on the absolute entries of
// the environment's PATH (the helper's own PATH when the environment has none). Fails with the
// operating-system error number.
[[nodiscard]] tl::expected<Spawned, int> spawn_child(const ProcSpec& spec, StdioPipes pipes);

// The executable a bare program name stands for on `path` (absolute entries only), or nothing.
[[nodiscard]] std::optional<std::string> find_executable(std::string_view name, std::string_view path);

}  // namespace skw::proc_detail
