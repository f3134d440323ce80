#pragma once
// Helpers of the process, exec and tool tests: running a coroutine to its end, small executable
// scripts, and checks on processes.

#include "skw-bridge-core/src/timed_fs.h"
#include "tests/support/temp_dir.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace skw::testing {

// Runs `task` on `io` with `threads` threads until it completes and returns its value.
template <typename T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> task, int threads = 1) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& thread : extra) thread.join();
  return future.get();
}

// Waits up to 10 s until `gate` has `count` free permits again (an operation the gate stopped
// waiting for gives its permit back when it ends); returns the number free at the end.
inline std::size_t wait_for_permits(const FsGate& gate, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gate.available_permits() != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gate.available_permits();
}

// Writes an executable script below `dir`.
inline std::filesystem::path write_script(const TempDir& dir, const std::filesystem::path& relative,
                                          std::string_view body) {
  auto path = dir.write(relative, body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pieces of `text` split at `separator`, without a trailing empty piece.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) out.push_back(piece);
  return out;
}

// Whether the process has ended: it no longer exists or is a zombie waiting for its (new) parent.
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos ||
         (close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

// Waits up to five seconds for the process to end.
inline bool wait_gone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace skw::testing
