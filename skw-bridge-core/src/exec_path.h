#pragma once
// The search path (PATH) of commands and tools, learnt from the user's login shell and the mise
// version manager. One discovery runs at a time per folder; the first non-empty result is kept for
// the life of the folder's exec state.

#include "skw-bridge-core/src/exec.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skw {

inline constexpr std::uint64_t kPathProbeTimeoutMs = 5000;

// The candidates, in order: the entries of the trimmed `login` output, those of `base`, then
// "/opt/homebrew/bin", "/usr/local/bin", HOME/.local/bin and HOME/.local/share/mise/shims; only
// absolute ones, each once. With `manager` output (lines of ":"-separated entries), its absolute
// entries come first. Joined with ":".
[[nodiscard]] std::string merge_search_path(std::string_view login, std::string_view base,
                                            std::string_view home, std::optional<std::string_view> manager);

// One discovery, without the cache: the login shell's PATH (SHELL, default "/bin/zsh", run as
// `-lc 'echo -n "$PATH"'` in the home directory), then `mise bin-paths` in `cwd` (the home directory
// when none), under the tool sandbox when it is on and skipped when its profile is missing. A probe
// that does not exit with 0 is ignored.
[[nodiscard]] boost::asio::awaitable<std::string> discover_search_path(std::shared_ptr<const ExecState> state,
                                                                       std::optional<std::string> cwd);

// The folder's search path: the cached one, or a discovery whose non-empty result is cached. Callers
// wait while another discovery of the folder runs. The exec state must not outlive the execution
// context of its first caller.
[[nodiscard]] boost::asio::awaitable<std::string> exec_path(std::shared_ptr<ExecState> state,
                                                            std::optional<std::string> cwd);

}  // namespace skw
