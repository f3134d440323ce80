#pragma once
// The exec preparation of a connected folder, run at every connection attempt before the network
// connection: find the folder's repository, compute the protected git directories and, with the
// sandbox on, the exec profile, the tool profile and the tool read scope.

#include "skw-bridge-core/src/exec_env.h"
#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/sandbox.h"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skw {

class ExecState;
class FsGate;

// The label of the preparation's gate runs (it names them in the time-out text).
inline constexpr std::string_view kSandboxPrepLabel = "샌드박스 준비";

// What the preparation needs of the helper's exec settings.
struct SandboxPrepHost {
  EnvPairs env;      // the helper's environment at start-up
  std::string home;  // the home directory as the helper knows it (not necessarily canonical)
  bool sandbox = true;
  std::string sandbox_program = default_sandbox_program();  // runs the git probes under a profile
};

// What one preparation found. A failed or timed-out preparation leaves everything empty, which
// refuses every command while the sandbox is on.
struct SandboxSetup {
  std::vector<GitPaths> protected_dirs;
  std::optional<GitPaths> git_paths;  // the folder's repository
  std::optional<Profiles> profiles;   // with the sandbox on, unless the home directory has no canonical form

  friend bool operator==(const SandboxSetup&, const SandboxSetup&) = default;
};

// The blocking part, given the detected repository and the output of
// `git config --includes --show-origin --list -z` in the folder (nothing when it failed): the
// protected git directories and, when `host.sandbox`, the profiles built from the version-manager
// directories of `host.env`, the files git reads and the repository's top-level directory.
[[nodiscard]] SandboxSetup build_sandbox_setup(std::string_view root, const SandboxPrepHost& host,
                                               const std::optional<GitRepo>& repo,
                                               const std::optional<std::string>& config_listing);

// The whole preparation: repository detection and the configuration probe, then
// `build_sandbox_setup` on `gate` (label "샌드박스 준비"). The error is the gate's time-out or internal
// failure text; the caller then stores an empty `SandboxSetup`.
[[nodiscard]] boost::asio::awaitable<tl::expected<SandboxSetup, std::string>> prepare_sandbox(
    std::string root, SandboxPrepHost host, const FsGate& gate);

// Replaces the sandbox values of a folder's exec state (`ExecState`, or anything with its five
// setters) with the outcome of a preparation; a failed one stores no profiles, no read scope, no
// repository and an empty protected list.
template <typename State>
void store_sandbox_setup(State& state, tl::expected<SandboxSetup, std::string> prepared) {
  SandboxSetup setup = prepared ? std::move(*prepared) : SandboxSetup{};
  state.set_protected_git_dirs(std::move(setup.protected_dirs));
  state.set_git_paths(std::move(setup.git_paths));
  if (setup.profiles) {
    state.set_exec_profile(std::move(setup.profiles->exec));
    state.set_tool_profile(std::move(setup.profiles->tool));
    state.set_read_scope(std::move(setup.profiles->scope));
  } else {
    state.set_exec_profile(std::nullopt);
    state.set_tool_profile(std::nullopt);
    state.set_read_scope(std::nullopt);
  }
}

// The exec preparation of one connection attempt: `prepare_sandbox` with the settings of the
// folder's exec state, its outcome stored in that state (`store_sandbox_setup`).
[[nodiscard]] boost::asio::awaitable<void> prepare_exec_sandbox(std::shared_ptr<ExecState> state,
                                                                std::string root, const FsGate& gate);

}  // namespace skw
