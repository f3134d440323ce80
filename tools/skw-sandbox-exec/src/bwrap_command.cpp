/*
 * Builds the bwrap argument list for a Plan and finds the program file the way execvp would, with
 * one difference: each candidate is also judged by what the plan lets the sandbox see.
 * bwrap_arguments walks plan.mounts in order and turns each MountKind into one bwrap option. It
 * takes the next entry of empty_file_fds for each empty_file mount. find_program splits the search
 * path and asks check_candidate about each file in turn.
 */
#include "tools/skw-sandbox-exec/src/bwrap_command.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace skw::sandbox_exec {
namespace {

// Used only when the caller has no PATH at all.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// 0 when the file can be run in the sandbox, else the errno execvp would see.
int check_candidate(const std::string& file, const Plan& plan) {
  struct stat st {};
  // stat follows links, so a dangling link fails here; ENOTDIR (a component is a file) reads as a
  // missing file, as execvp reports it.
  if (::stat(file.c_str(), &st) != 0) return errno == ENOTDIR ? ENOENT : errno;
  char real[PATH_MAX];
  // The check uses the resolved location because mounts act on real paths; a candidate the plan
  // hides counts as absent (ENOENT), so the search moves on to later folders.
  if (!::realpath(file.c_str(), real) || !plan.readable(real)) return ENOENT;
  // A folder, or a file without execute permission, is EACCES, which find_program remembers.
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

std::vector<std::string> bwrap_arguments(const Plan& plan, const std::vector<int>& empty_file_fds,
                                         const std::optional<std::string>& cwd,
                                         const std::vector<std::string>& command) {
  // These options come before any mount, so they apply whatever the plan holds.
  std::vector<std::string> args{"bwrap", "--die-with-parent", "--cap-drop", "ALL"};
  if (plan.unshare_net) args.emplace_back("--unshare-net");
  // Index into empty_file_fds; at() throws std::out_of_range when there are fewer descriptors than
  // empty_file mounts.
  std::size_t next_fd = 0;
  for (const auto& mount : plan.mounts) {
    switch (mount.kind) {
      case MountKind::bind:
        // Source and destination are the same path, so a path means the same object inside and
        // outside; Plan::readable relies on this.
        args.insert(args.end(), {"--bind", mount.path, mount.path});
        break;
      case MountKind::ro_bind:
        args.insert(args.end(), {"--ro-bind", mount.path, mount.path});
        break;
      case MountKind::dev_bind:
        args.insert(args.end(), {"--dev-bind", mount.path, mount.path});
        break;
      case MountKind::proc:
        args.insert(args.end(), {"--proc", mount.path});
        break;
      case MountKind::tmpfs:
        args.insert(args.end(), {"--tmpfs", mount.path});
        break;
      case MountKind::empty_file:
        // bwrap reads the file's contents from this descriptor number, which must still be open in
        // the bwrap process.
        args.insert(args.end(), {"--ro-bind-data", std::to_string(empty_file_fds.at(next_fd++)), mount.path});
        break;
      case MountKind::symlink:
        // bwrap takes the link contents first and the link's location second.
        args.insert(args.end(), {"--symlink", mount.link_target, mount.path});
        break;
      case MountKind::remount_ro:
        // This affects a mount that is already in place, so it needs to follow that mount;
        // plan_sandbox puts all of these last.
        args.insert(args.end(), {"--remount-ro", mount.path});
        break;
    }
  }
  if (cwd) args.insert(args.end(), {"--chdir", *cwd});
  // Ends bwrap's options, so a command whose name starts with "-" is not read as one.
  args.emplace_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

tl::expected<std::string, int> find_program(const std::string& program, const char* path_env,
                                            const Plan& plan) {
  // An empty name never names a file.
  if (program.empty()) return tl::unexpected(ENOENT);
  // A name with a slash is used as given, with no search, as execvp does.
  if (program.find('/') != std::string::npos) {
    const int error = check_candidate(program, plan);
    if (error != 0) return tl::unexpected(error);
    return program;
  }
  const std::string search = path_env ? path_env : kDefaultSearchPath;
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const auto colon = search.find(':', start);
    // With no colon left, npos takes the rest. Example: "/bin:/usr/bin" gives "/bin" (colon at 4),
    // then "/usr/bin" from start 5.
    const std::string dir = search.substr(start, colon == std::string::npos ? colon : colon - start);
    // An empty entry (for example "::" or a trailing ":") stands for the current folder.
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    const int result = check_candidate(file, plan);
    // The first usable candidate in search order wins.
    if (result == 0) return file;
    // Once set, EACCES stays even if later candidates are only missing; any other error keeps the
    // search going.
    if (result == EACCES) error = EACCES;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return tl::unexpected(error);
}

}  // namespace skw::sandbox_exec
