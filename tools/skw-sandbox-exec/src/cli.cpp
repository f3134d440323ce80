/*
 * Runs the command-line tool. It reads `-p PROFILE`, parses and plans the sandbox, and checks that
 * both the program and the working folder are visible under the plan. It then opens one empty
 * descriptor per empty_file mount and replaces the process with bwrap. These steps have to run in
 * that order: find_program and the folder check both need the finished Plan. The descriptors also
 * have to follow plan.mounts order, because bwrap_arguments pairs them with empty_file mounts by
 * position. Every failure writes one message and returns a distinct exit code.
 */
#include "tools/skw-sandbox-exec/src/cli.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/skw-sandbox-exec/src/bwrap_command.h"
#include "tools/skw-sandbox-exec/src/mount_plan.h"
#include "tools/skw-sandbox-exec/src/sbpl_profile.h"

namespace skw::sandbox_exec {
namespace {

// Descriptors handed to bwrap stay clear of the standard streams even when the caller closed one.
constexpr int kFirstPassedFd = 10;

// Writes the message to standard error and passes the exit code through, so callers can `return
// fail(...)`.
int fail(int code, const std::string& message) {
  std::cerr << message << '\n';
  return code;
}

// Only an absolute $TMPDIR that resolves counts; a relative or broken value gives no extra alias
// for /private/var/folders.
std::optional<std::string> caller_tmpdir() {
  const char* value = std::getenv("TMPDIR");
  if (!value || value[0] != '/') return std::nullopt;
  char real[PATH_MAX];
  if (!::realpath(value, real)) return std::nullopt;
  return std::string(real);
}

}  // namespace

int run_cli(int argc, char** argv) {
  std::optional<std::string> profile_text;
  int index = 1;
  // Options stop at the first argument that does not start with "-", which is the program; "--"
  // ends them explicitly.
  while (index < argc && argv[index][0] == '-') {
    const std::string_view option = argv[index];
    if (option == "--") {
      ++index;
      break;
    }
    // The only option is a single -p with a value; a second -p, a missing value or anything else
    // is a usage error.
    if (option != "-p" || index + 1 >= argc || profile_text) return fail(kExitUsage, std::string(kUsageText));
    profile_text = argv[index + 1];
    index += 2;
  }
  // Both a profile and at least the program name are required.
  if (!profile_text || index >= argc) return fail(kExitUsage, std::string(kUsageText));

  auto profile = parse_profile(*profile_text);
  if (!profile) return fail(kExitBadProfile, profile.error());
  const Plan plan = plan_sandbox(*profile, PlanInputs{caller_tmpdir(), probe_host_path});

  const std::vector<std::string> command(argv + index, argv + argc);
  // A null PATH makes find_program fall back to its default search path.
  auto found = find_program(command[0], std::getenv("PATH"), plan);
  if (!found)
    return fail(kExitNotStarted,
                "sandbox-exec: execvp() of '" + command[0] + "' failed: " + std::strerror(found.error()));

  // bwrap would quietly start in the home folder when the working folder is hidden.
  std::optional<std::string> cwd;
  // If getcwd fails, cwd stays empty and no --chdir is passed.
  if (char buffer[PATH_MAX]; ::getcwd(buffer, sizeof buffer)) cwd = buffer;
  // present rather than readable: a working folder that is itself the mount point of a hiding
  // tmpfs still exists inside, so it is accepted.
  if (cwd && !plan.present(*cwd))
    return fail(kExitNotStarted, "sandbox-exec: chdir() to '" + *cwd + "' failed: " + std::strerror(ENOENT));

  std::vector<int> empty_fds;
  for (const auto& mount : plan.mounts) {
    if (mount.kind != MountKind::empty_file) continue;
    // Each empty_file mount gets its own descriptor on /dev/null, which reads as empty content.
    const int fd = ::open("/dev/null", O_RDONLY);
    // F_DUPFD gives the lowest free number at or above 10 and clears close-on-exec, so the copy
    // survives execv into bwrap.
    const int moved = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD, kFirstPassedFd);
    // The original descriptor is dropped whether or not the copy worked.
    if (fd >= 0) ::close(fd);
    if (moved < 0)
      return fail(kExitNotStarted, std::string("sandbox-exec: /dev/null: ") + std::strerror(errno));
    // Kept in plan order, matching how bwrap_arguments consumes them.
    empty_fds.push_back(moved);
  }

  const auto args = bwrap_arguments(plan, empty_fds, cwd, command);
  std::vector<char*> raw;
  raw.reserve(args.size() + 1);
  // execv takes non-const pointers; the strings in args live until execv replaces the process.
  for (const auto& arg : args) raw.push_back(const_cast<char*>(arg.c_str()));
  // execv needs a null-terminated argument array.
  raw.push_back(nullptr);
  ::execv(kBwrapPath, raw.data());
  // Reached only when execv failed.
  return fail(kExitNotStarted,
              std::string("sandbox-exec: execv() of '") + kBwrapPath + "' failed: " + std::strerror(errno));
}

}  // namespace skw::sandbox_exec
