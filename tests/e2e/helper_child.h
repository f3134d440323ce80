#pragma once
// Runs the real skw-helper binary as a child process for end-to-end tests: pipes on its standard
// input, output and error, an environment of the test's choosing, and waits with deadlines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace skw::testing {

// The directory of the binaries under test: $SKW_BIN_DIR (set by ctest), else this test program's.
inline std::filesystem::path bin_dir() {
  if (const char* dir = std::getenv("SKW_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

inline std::filesystem::path helper_binary() { return std::filesystem::canonical(bin_dir() / "skw-helper"); }

// The test's own environment without the helper's variables, HOME set to `home` and `extra`
// added (a value of nothing removes the variable).
inline std::vector<std::string> child_environment(
    const std::filesystem::path& home, const std::map<std::string, std::optional<std::string>>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.rfind("SKW_", 0) == 0 && name != "SKW_BIN_DIR") continue;
    vars[name] = entry.substr(eq + 1);
  }
  vars["HOME"] = home.string();
  for (const auto& [name, value] : extra) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// How a helper child is started, beyond its arguments and environment.
struct ChildOptions {
  std::filesystem::path program;            // skw-helper when empty
  std::filesystem::path working_directory;  // the test's when empty
  bool keep_endpoints = false;              // also deliver the "endpoints" event line
};

class HelperChild {
 public:
  using Clock = std::chrono::steady_clock;

  HelperChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const ChildOptions& options = {})
      : keep_endpoints_(options.keep_endpoints) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!options.working_directory.empty())
      posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    std::string program = options.program.empty() ? helper_binary().string() : options.program.string();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program;
      pid_ = -1;
    }
  }

  ~HelperChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) ::close(fd);
  }
  HelperChild(const HelperChild&) = delete;
  HelperChild& operator=(const HelperChild&) = delete;

  pid_t pid() const { return pid_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
      if (n <= 0) {
        ADD_FAILURE() << "cannot write to the helper";
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void close_stdout() {
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }

  // The next complete output line, or nothing when output ended or the deadline passed.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto lf = out_.find('\n'); lf != std::string::npos) {
        std::string line = out_.substr(0, lf);
        out_.erase(0, lf + 1);
        return line;
      }
      if (!pump(deadline)) return std::nullopt;
    }
  }

  // Waits for the exit (reading all output meanwhile); kills the child at the deadline. Returns
  // the exit code, or nothing when it did not exit normally in time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    while (!status_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        break;
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the helper did not exit in time";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status_ = status;
        return std::nullopt;
      }
      // Output is closed but the process is still ending.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    // A sanitizer build of the helper reports on standard error and exits with its own code.
    if (err_.find("Sanitizer") != std::string::npos)
      ADD_FAILURE() << "the helper's sanitizer reported:\n" << err_;
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // The rest of standard output after the lines already taken (complete after `wait_exit`).
  std::string rest_of_stdout() const { return out_ + pending_; }
  const std::string& stderr_text() const { return err_; }

 private:
  // Reads whatever is available from stdout and stderr; false once both ended or at the deadline.
  bool pump(Clock::time_point deadline) {
    std::vector<pollfd> fds;
    if (stdout_ >= 0) fds.push_back({stdout_, POLLIN, 0});
    if (stderr_ >= 0) fds.push_back({stderr_, POLLIN, 0});
    if (fds.empty()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return false;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      bool is_out = p.fd == stdout_;
      if (n <= 0) {
        ::close(p.fd);
        (is_out ? stdout_ : stderr_) = -1;
        continue;
      }
      if (is_out) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        take_complete_lines();
      } else {
        err_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // Moves complete lines to the output, leaving out the discovery result unless asked for it:
  // discovery runs beside everything these tests drive, so its "endpoints" event may come at any
  // point.
  void take_complete_lines() {
    static constexpr std::string_view kEndpoints = R"({"ev":"endpoints",)";
    for (auto lf = pending_.find('\n'); lf != std::string::npos; lf = pending_.find('\n')) {
      std::string_view line(pending_.data(), lf + 1);
      if (keep_endpoints_ || line.substr(0, kEndpoints.size()) != kEndpoints) out_.append(line);
      pending_.erase(0, lf + 1);
    }
  }

  bool keep_endpoints_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string pending_;  // output after the last complete line
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace skw::testing
