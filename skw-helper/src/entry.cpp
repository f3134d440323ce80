/*
 * Runs the helper process from start to exit. Broken invariants and uncaught exceptions are first
 * routed to a one-line report on standard error and exit code 101, and SIGPIPE is ignored. It then
 * parses the arguments, creates the runtime and support directory, and starts the stdout emitter.
 * In resolve mode it writes the single resolve line; in normal mode it takes the single-instance
 * lock, loads the device identifier, builds the host settings and runs the application loop.
 * Returning paths flush the emitter, then shut down the runtime, and only then release the lock.
 */
#include "skw-helper/src/entry.h"

#include "skw-bridge-conn/src/device_id.h"
#include "skw-bridge-core/src/timed_fs.h"
#include "skw-helper/src/app.h"
#include "skw-helper/src/args.h"
#include "skw-helper/src/async_runtime.h"
#include "skw-helper/src/events.h"
#include "skw-helper/src/host.h"
#include "skw-helper/src/instance.h"
#include "skw-helper/src/resolve_mode.h"
#include "skw-helper/src/stdio.h"
#include "skw-helper/src/support_dir.h"
#include "skw-platform/src/invariant.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>

namespace skw::helper {

namespace {

// Writes straight to fd 2, retrying on EINTR and resuming after partial writes. Any other error,
// or a zero-byte write, stops silently, since there is nowhere left to report it.
void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// This runs as the invariant handler and is noexcept, so any exception from building the message
// is swallowed. _exit then ends the process with 101 without running atexit handlers or static
// destructors.
[[noreturn]] void report_internal_failure(const char* file, unsigned line) noexcept {
  try {
    write_stderr_line(internal_failure_text(file, line));
  } catch (...) {
  }
  _exit(kExitInternalFailure);
}

// Normal mode from the lock to the end of the application loop. Returns the exit code; the
// device-identifier failure ends the process here, without the exit sequence.
int run_normal(AsyncRuntime& runtime, const Emitter& emitter, const Args& args,
               const tl::expected<SupportPaths, std::string>& support, const Environment& env,
               const ConnectionTiming& timing, std::optional<InstanceLock>& lock) {
  // A missing support directory and a lock error are both reported as instance_lock_failed on
  // stdout and give exit code 3.
  auto lock_failed = [&] {
    emitter.emit(events::global_status(events::kInstanceLockFailedText, events::kInstanceLockFailedCode));
    return kExitInstance;
  };
  // In normal mode a failed support directory does not stop the start. The companion gets a status
  // event instead of only a stderr message.
  if (!support) return lock_failed();

  auto wait = std::chrono::milliseconds(ms_from_env(env.get("SKW_HELPER_LOCK_WAIT_MS"), kDefaultLockWaitMs));
  // The callback emits "connecting" only if the first try found the lock held and some wait is
  // left. The record names this executable and pid.
  auto outcome = acquire_instance_lock(
      support->support_dir, wait,
      [&] { emitter.emit(events::global_status(events::kConnectingText, events::kConnectingCode)); },
      owner_record(current_executable_path(), ::getpid()));
  if (auto* conflict = std::get_if<LockConflict>(&outcome)) {
    // The holder's exe goes out as the status arg; it is empty when its record could not be read.
    emitter.emit(events::global_status(events::kInstanceConflictText, events::kInstanceConflictCode,
                                       conflict->owner_exe));
    return kExitInstance;
  }
  if (std::holds_alternative<LockFailed>(outcome)) return lock_failed();
  // The lock moves into the caller's optional, so it outlives this function and is released only
  // at the end of helper_main's exit sequence.
  lock.emplace(std::move(std::get<InstanceLock>(outcome)));

  auto device_id = load_or_create_device_id(support->support_dir);
  // The lock is released before _Exit(1). Queued events are not flushed and the runtime is not
  // shut down, so pending output may be lost.
  if (!device_id) {
    write_stderr_line(kStartFailedText);
    lock.reset();
    std::_Exit(kExitStartFailed);
  }
  auto host = std::make_shared<const Host>(build_host(*support, std::move(*device_id), env));
  AppOptions options{emitter, args.server, std::move(host), {}, true};
  options.timing = timing;
  return run_app(runtime, std::move(options));
}

}  // namespace

std::string internal_failure_text(std::string_view file, unsigned line) {
  std::string text = "skw-helper: 내부 오류 (";
  text.append(file);
  text.push_back(':');
  text += std::to_string(line);
  text.push_back(')');
  return text;
}

void install_internal_failure_handler() {
  set_invariant_handler(report_internal_failure);
  // Uncaught exceptions go through invariant_failed, the same path as a broken invariant, so they
  // also end with the report and code 101.
  std::set_terminate([] { invariant_failed(); });
}

int helper_main(const std::vector<std::string>& arg_list, const Environment& env,
                const ConnectionTiming& timing) {
  // The handler is installed first, so failures during argument parsing and setup are already
  // reported.
  install_internal_failure_handler();
  // A companion that went away must not kill the helper through a write to the closed pipe: the
  // writer sees the error and drops later events, and the end of input shuts the helper down.
  std::signal(SIGPIPE, SIG_IGN);

  Args args = parse_args(arg_list);
  // Only the variable's presence is checked: even an empty SKW_COMPANION_API_KEY stops a normal
  // start with code 2. Resolve mode skips this check.
  if (!args.resolve && env.get("SKW_COMPANION_API_KEY")) {
    write_stderr_line(kKeyInEnvironmentText);
    return kExitKeyInEnvironment;
  }

  auto runtime = AsyncRuntime::create();
  if (!runtime) {
    write_stderr_line(kStartFailedText);
    return kExitStartFailed;
  }

  auto support = prepare_support_dir(env);
  // Only resolve mode treats a missing support directory as a start failure here.
  if (args.resolve && !support) {
    write_stderr_line(kStartFailedText);
    return kExitStartFailed;
  }

  Emitter emitter = Emitter::start(STDOUT_FILENO);
  std::optional<InstanceLock> lock;
  int code = kExitOk;
  if (args.resolve) {
    emitter.emit(resolve_endpoints_line(args.server));
  } else {
    code = run_normal(**runtime, emitter, args, support, env, timing, lock);
  }

  // Waits up to 500 ms for queued events, then up to 1000 ms for the runtime. Dropping the lock
  // last keeps another helper from taking it until this one has finished tearing down.
  emitter.flush(kFlushBudget);
  (*runtime)->shutdown(kRuntimeShutdownBudget);
  lock.reset();
  return code;
}

}  // namespace skw::helper
