#pragma once
// The command line of skw-sandbox-exec: `skw-sandbox-exec -p PROFILE PROGRAM [ARGS...]`.

#include <string_view>

namespace skw::sandbox_exec {

// Exit codes of sandbox-exec for the cases it answers itself; otherwise the program's own status
// is the process status.
inline constexpr int kExitUsage = 64;
inline constexpr int kExitBadProfile = 65;
inline constexpr int kExitNotStarted = 71;

inline constexpr std::string_view kUsageText =
    "sandbox-exec: usage: skw-sandbox-exec -p PROFILE PROGRAM [ARGS...]";

// Parses the arguments, plans the sandbox and replaces the process with bwrap. Returns only on
// failure, with the exit code after writing the message to standard error.
int run_cli(int argc, char** argv);

}  // namespace skw::sandbox_exec
