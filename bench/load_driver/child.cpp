/*
 * Starts a program with posix_spawn in a new process group, with its standard input and output
 * bound to pipes, and turns its output into a queue of timestamped lines. The constructor builds
 * null-terminated argv and environment arrays, spawns the program, keeps the parent's pipe ends
 * and starts a reader thread. That thread splits each read at LF and closes the queue when output
 * ends. wait_line pops that queue on the driver's executor, racing a timer. The destructor closes
 * input, kills the group if the program still runs, reaps it, and only then joins the reader and
 * closes the output pipe.
 */
#include "bench/load_driver/child.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

// The process environment, used by merged_env as the base for the child's.
extern char** environ;

namespace skw::bench {

namespace asio = boost::asio;

namespace {

// Copies the current environment into a sorted map and then applies the changes. An empty value
// erases the name, so a variable can never be set to the empty string. Entries without '=' are
// dropped. For example, PATH=/bin with changes {HOME: "/h", TERM: ""} gives HOME=/h and PATH=/bin,
// with no TERM.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) all[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty())
      all.erase(name);
    else
      all[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : all) out.push_back(name + "=" + value);
  return out;
}

// Returns the data pointers of texts plus a terminating null, the shape posix_spawn expects. The
// pointers are valid only while texts lives unchanged, so the caller keeps both vectors until the
// spawn returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of the spawned program and out of later spawns. The dup2
  // file actions still hand the child its ends as fds 0 and 1, because dup2 clears the flag on the
  // new descriptor.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child lead a new group with its own pid, so kill(-pid_) in the destructor
  // reaches the program and everything it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // A mutable copy, because posix_spawn takes non-const char pointers into these strings.
  auto args = argv;
  auto arg_ptrs = pointers(args);
  auto env_texts = merged_env(env);
  auto env_ptrs = pointers(env_texts);
  started_ = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid_, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends so that the reader sees end of file once the program exits.
  // Likewise, the program sees end of input once close_input runs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  reader_ = std::thread([this] {
    std::string pending;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(out_fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      auto at = std::chrono::steady_clock::now();
      pending.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // Each complete line is pushed with the time of the read that completed it. A trailing
      // partial line stays in pending for the next chunk and is lost if output ends first. For
      // example, chunks "ab\ncd" and then "e\n" push "ab" and then "cde".
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
        lines_.push(Line{pending.substr(start, lf - start), at});
        start = lf + 1;
      }
      pending.erase(0, start);
    }
    // After the close, a pop yields no line, which wait_line reports as nothing.
    lines_.close();
  });
}

Child::~Child() {
  close_input();
  if (!reaped_) {
    // A zero limit polls once. Only a program that is still running gets SIGKILL to its whole
    // group, followed by up to 10 s to be reaped.
    if (!wait_exit(std::chrono::milliseconds(0))) {
      kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
  }
  // Joined only after the program is gone, since the blocking read returns only at end of output.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void Child::send_line(const std::string& line) {
  std::string text = line + "\n";
  std::size_t done = 0;
  // Loops over partial writes. It gives up silently on a write error or after close_input.
  while (in_fd_ >= 0 && done < text.size()) {
    ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  // Idempotent: the fd is set to -1 after closing, so repeated calls do nothing.
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

asio::awaitable<std::optional<std::string>> Child::wait_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  // A single timer serves the whole call, so limit bounds the total wait across all skipped lines,
  // not each line.
  asio::steady_timer timer(executor, limit);
  for (;;) {
    using namespace asio::experimental::awaitable_operators;
    // The first operation to finish wins and the other is cancelled; index 1 means the timer
    // fired.
    auto outcome = co_await (lines_.pop() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() != 0) co_return std::nullopt;
    auto line = std::get<0>(std::move(outcome));
    if (!line) co_return std::nullopt;
    if (match(line->text)) {
      // Records the time the reader thread read the line, not the time it was popped.
      last_match_ = line->at;
      co_return std::move(line->text);
    }
  }
}

long Child::rss_kib() const { return bench::rss_kib(pid_); }

// Polls waitpid with WNOHANG every 2 ms until the deadline. ECHILD also counts as reaped, and the
// exit status is discarded.
bool Child::wait_exit(std::chrono::milliseconds limit) {
  if (reaped_) return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      reaped_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(2000);
  }
}

long rss_kib(pid_t pid) {
  // Parses the VmRSS line of /proc/<pid>/status. strtol skips the spaces after the 6-character tag
  // and stops at " kB". A missing file or line gives 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace skw::bench
