#pragma once
// The bubblewrap command line for a plan, and the program check that runs before it.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tools/skw-sandbox-exec/src/mount_plan.h"

namespace skw::sandbox_exec {

inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";

// The arguments of bwrap (starting with "bwrap" as argv[0]) that run `command` under `plan`.
// `empty_file_fds` holds one readable descriptor of empty content for each `empty_file` mount, in
// plan order. `cwd`, when known, is where the program starts: bwrap fails rather than falling back to
// another folder when it is missing inside. Capabilities are dropped (a process that keeps CAP_SYS_ADMIN
// could unmount what hides a path), the caller's process group and session are kept so that a group kill
// reaches the program, and the program dies with its parent.
std::vector<std::string> bwrap_arguments(const Plan& plan, const std::vector<int>& empty_file_fds,
                                         const std::optional<std::string>& cwd,
                                         const std::vector<std::string>& command);

// Finds the file that execvp would run for `program` with the search path `path_env` (absent: the C
// library's default), skipping candidates the sandbox hides. The error is an errno value: EACCES when
// some candidate exists but cannot be executed, else ENOENT.
[[nodiscard]] tl::expected<std::string, int> find_program(const std::string& program, const char* path_env,
                                                          const Plan& plan);

}  // namespace skw::sandbox_exec
