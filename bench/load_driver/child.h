#pragma once
// A program the driver starts: the helper, the echo peer or the Node baseline. Its standard input
// is a pipe the driver writes command lines to; its standard output lines arrive on a queue that a
// coroutine of the driver's io_context reads.

#include "skw-platform/src/async.h"

#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skw::bench {

class Child {
 public:
  // Starts `argv` with the driver's environment changed by `env` (an empty value removes the
  // variable). Throws when the program cannot be started.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  // Ends the program if it still runs (SIGKILL to its process group) and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The instant just before the program was spawned.
  [[nodiscard]] std::chrono::steady_clock::time_point started() const { return started_; }

  // Writes one line (LF added) to the program's standard input.
  void send_line(const std::string& line);
  // Closes the program's standard input.
  void close_input();

  // Reads output lines until `match` accepts one; that line, or nothing when the output ended or
  // `limit` passed first. The instant the matching line was read is kept in `last_match`.
  boost::asio::awaitable<std::optional<std::string>> wait_line(
      const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit);
  [[nodiscard]] std::chrono::steady_clock::time_point last_match() const { return last_match_; }

  // VmRSS of the program in KiB (0 when it cannot be read).
  [[nodiscard]] long rss_kib() const;
  // Waits up to `limit` for the program to end; true when it ended (then it is reaped).
  bool wait_exit(std::chrono::milliseconds limit);

 private:
  struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_match_;
  async::UnboundedQueue<Line> lines_;
  std::thread reader_;
};

// VmRSS of a process in KiB (0 when it cannot be read).
[[nodiscard]] long rss_kib(pid_t pid);

}  // namespace skw::bench
