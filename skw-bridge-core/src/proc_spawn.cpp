/*
 * Starts one child process with posix_spawn. spawn_child first refuses any text holding a NUL,
 * resolves a bare program name through find_executable, and builds argv and envp. Then, under the
 * start lock, it makes close-on-exec pipes for the wanted streams and fills a SpawnSetup with the
 * process group, signal settings and stream redirections. Errors come back as error numbers, from
 * errno or from the posix_spawn functions, which return them directly. The parent keeps its pipe
 * ends in UniqueFd owners, and the child's ends close when the local pairs go out of scope.
 */
#include "skw-bridge-core/src/proc_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace skw::proc_detail {

namespace {

// One process start at a time across the helper, so that no other start can inherit a pipe end
// that is still being set up.
std::mutex& start_lock() {
  // A function-local static is initialised once, even when several threads reach it first
  // together.
  static std::mutex lock;
  return lock;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A pipe whose two ends are closed when a program is executed.
tl::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  // Without pipe2 the close-on-exec flag is set in a second step; spawn_child calls this only
  // while holding the start lock, so no start from this helper runs between the two steps.
  if (::pipe(fds) != 0) return tl::unexpected(errno);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(errno);
#endif
  // fds[0] is the read end and fds[1] the write end.
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed with the scope.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // These flags let the destructor destroy only the objects whose init succeeded, so an early
  // return from init() is harmless.
  bool attr_ready = false;
  bool actions_ready = false;

  ~SpawnSetup() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }

  int init() {
    if (int rc = posix_spawnattr_init(&attr)) return rc;
    attr_ready = true;
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    actions_ready = true;
    // A new process group led by the child, every signal at its default disposition (the helper
    // ignores some, and ignored signals would survive the exec) and none blocked.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
    // On macOS this flag makes the child close every descriptor that no file action names.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    if (int rc = posix_spawnattr_setflags(&attr, flags)) return rc;
    // Group 0 makes the child's own pid the id of its new group.
    if (int rc = posix_spawnattr_setpgroup(&attr, 0)) return rc;
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGKILL and SIGSTOP are left out because their disposition cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    if (int rc = posix_spawnattr_setsigdefault(&attr, &defaults)) return rc;
    sigset_t none;
    sigemptyset(&none);
    return posix_spawnattr_setsigmask(&attr, &none);
  }

  int stream(int target, const UniqueFd* child_end, int null_flags) {
    // dup2 in the child leaves the copy on `target` without close-on-exec, so only that copy
    // survives the exec while the original pipe end is closed.
    if (child_end) return posix_spawn_file_actions_adddup2(&actions, child_end->get(), target);
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
  }
};

// The spec's own PATH wins, even when it is empty, and an empty PATH finds nothing; the helper's
// PATH is used only when the spec has none.
std::optional<std::string_view> env_path(const ProcSpec& spec) {
  auto it = spec.env.find("PATH");
  if (it != spec.env.end()) return it->second;
  if (const char* own = std::getenv("PATH")) return std::string_view(own);
  return std::nullopt;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The self-move check keeps reset() from closing the descriptor that is about to be taken
    // over.
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Entries are tried left to right, and relative or empty ones are skipped. For example, "git" on
// "bin:/usr/bin/" skips "bin" and tries "/usr/bin/git", because a trailing slash is not doubled. A
// candidate must be a regular file that access() reports as executable.
std::optional<std::string> find_executable(std::string_view name, std::string_view path) {
  while (true) {
    auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    // The last entry has no colon after it, so the walk ends there.
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

tl::expected<Spawned, int> spawn_child(const ProcSpec& spec, StdioPipes pipes) {
  // A NUL would cut the C string short, so such specs fail with EINVAL before any pipe or lookup.
  bool bad_text = has_nul(spec.program) || (spec.cwd && has_nul(*spec.cwd));
  for (const auto& arg : spec.args) bad_text = bad_text || has_nul(arg);
  for (const auto& [name, value] : spec.env) bad_text = bad_text || has_nul(name) || has_nul(value);
  if (bad_text) return tl::unexpected(EINVAL);

  std::string program = spec.program;
  if (program.empty()) return tl::unexpected(ENOENT);
  if (program.find('/') == std::string::npos) {
    auto path = env_path(spec);
    auto found = path ? find_executable(program, *path) : std::nullopt;
    if (!found) return tl::unexpected(ENOENT);
    program = std::move(*found);
  }

  std::vector<char*> argv;
  // argv[0] is the name as given, not the resolved path; the pointers stay valid because `spec`
  // outlives the spawn, and posix_spawn does not write through them.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_lines;
  env_lines.reserve(spec.env.size());
  // Each variable becomes "NAME=value", in the map's sorted name order.
  for (const auto& [name, value] : spec.env) env_lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);

  // The lock is held from the first pipe until posix_spawn returns.
  std::lock_guard lock(start_lock());
  std::pair<UniqueFd, UniqueFd> in, out, err;
  for (auto [wanted, pipe] :
       {std::pair{pipes.in, &in}, std::pair{pipes.out, &out}, std::pair{pipes.err, &err}}) {
    if (!wanted) continue;
    auto made = make_pipe();
    // Pipes made before a failing one are closed by their UniqueFd owners on return.
    if (!made) return tl::unexpected(made.error());
    *pipe = std::move(*made);
  }

  SpawnSetup setup;
  int rc = setup.init();
  // The child changes into `cwd` before the exec.
  if (rc == 0 && spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());
  if (rc == 0) rc = setup.stream(STDIN_FILENO, pipes.in ? &in.first : nullptr, O_RDONLY);
  if (rc == 0) rc = setup.stream(STDOUT_FILENO, pipes.out ? &out.second : nullptr, O_WRONLY);
  if (rc == 0) rc = setup.stream(STDERR_FILENO, pipes.err ? &err.second : nullptr, O_WRONLY);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // The first nonzero code from setup or spawn is returned as is.
  if (rc != 0) return tl::unexpected(rc);

  Spawned spawned;
  spawned.pid = pid;
  // Only the parent's ends move out; the child's ends in the local pairs close at return, so reads
  // from out and err can see end-of-file once the child side closes its copies.
  spawned.in = std::move(in.second);
  spawned.out = std::move(out.first);
  spawned.err = std::move(err.first);
  return spawned;
}

}  // namespace skw::proc_detail
