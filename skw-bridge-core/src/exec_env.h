#pragma once
// The environment every child process gets: a few user settings of the helper's own environment and
// the search path; and the shell invocation of a command.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skw {

// The environment as read once at start: (name, value) pairs in the platform's order.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using EnvMap = std::map<std::string, std::string>;

// The variables of version managers and shell start-up files. They reach only the two search-path
// probes, never the commands of exec requests.
inline constexpr std::array<std::string_view, 22> kToolEnvNames = {
    "ZDOTDIR",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "MISE_DATA_DIR",
    "MISE_CONFIG_DIR",
    "MISE_CACHE_DIR",
    "MISE_STATE_DIR",
    "MISE_INSTALLS_DIR",
    "MISE_INSTALL_STORE_DIR",
    "MISE_PLUGINS_DIR",
    "MISE_SHIMS_DIR",
    "MISE_SHARED_INSTALL_DIRS",
    "MISE_GLOBAL_CONFIG_FILE",
    "MISE_GLOBAL_CONFIG_ROOT",
    "MISE_SYSTEM_CONFIG_DIR",
    "MISE_SYSTEM_DIR",
    "MISE_SYSTEM_CONFIG_FILE",
    "MISE_SYSTEM_DATA_DIR",
    "MISE_SYSTEM_INSTALLS_DIR",
    "MISE_SYSTEM_SHIMS_DIR",
};

// The value of the first variable named `name`.
[[nodiscard]] std::optional<std::string_view> env_value(const EnvPairs& env, std::string_view name);

// From `snapshot`, HOME, USER, TERM, LANG, SHELL, TMPDIR, LOGNAME, LANGUAGE, COLORTERM, TZ, every
// name starting with "LC_" and every name in `extra_names` (the first variable of a name wins); then
// PATH set to `path`. Nothing else of the helper's environment reaches a child.
[[nodiscard]] EnvMap build_exec_env(const EnvPairs& snapshot, std::string_view path,
                                    std::span<const std::string_view> extra_names = {});

// The entries of `path` that start with "/", joined with ":"; "/usr/bin:/bin" when there are none.
[[nodiscard]] std::string absolute_search_path(std::string_view path);

// A program and its arguments.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
};

// "/bin/bash" with "-c" and the command.
[[nodiscard]] Invocation shell_invocation(std::string_view command);

// The program that runs a command under a sandbox profile ("-p" PROFILE program args...): on macOS
// /usr/bin/sandbox-exec; elsewhere skw-sandbox-exec in the directory of the running executable, or the
// empty text when that directory is unknown (sandboxed runs then fail to start instead of running
// unconfined or picking a program from PATH).
[[nodiscard]] std::string default_sandbox_program();

}  // namespace skw
