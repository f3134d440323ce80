/*
 * Prepares a folder's sandbox setup. prepare_sandbox detects the git top directory and, when
 * sandboxing is on, probes the git configuration listing; it then runs build_sandbox_setup through
 * the FsGate under the sandbox-prep label. The git paths and protected directories are always
 * filled, and the profiles only with sandboxing on. prepare_exec_sandbox passes the result,
 * whether a setup or an error text, to the exec state.
 */
#include "skw-bridge-core/src/sandbox_prep.h"

#include "skw-bridge-core/src/exec.h"
#include "skw-bridge-core/src/timed_fs.h"

#include <utility>

namespace skw {

SandboxSetup build_sandbox_setup(std::string_view root, const SandboxPrepHost& host,
                                 const std::optional<GitRepo>& repo,
                                 const std::optional<std::string>& config_listing) {
  SandboxSetup setup;
  if (repo) setup.git_paths = repo->paths;
  setup.protected_dirs = protected_git_dirs(setup.git_paths, root);
  // Without sandboxing, the profiles stay unset.
  if (!host.sandbox) return setup;
  ReadInputs inputs;
  inputs.dirs = mise_env_dirs(host.env);
  // Without a listing, no config files become readable inputs.
  if (config_listing) inputs.files = parse_git_config_reads(*config_listing, host.home);
  if (repo) inputs.extra = repo->top;
  setup.profiles =
      sandbox_profiles(root, setup.git_paths, setup.protected_dirs, host.home, inputs, system_link_fs());
  return setup;
}

boost::asio::awaitable<tl::expected<SandboxSetup, std::string>> prepare_sandbox(std::string root,
                                                                                SandboxPrepHost host,
                                                                                const FsGate& gate) {
  const GitProbeHost probe_host{host.env, host.sandbox, host.sandbox_program};
  auto repo = co_await detect_git_top(root, probe_host, gate, std::string(kSandboxPrepLabel));
  std::optional<std::string> config_listing;
  if (host.sandbox) {
    // -z separates records with NUL bytes, --show-origin names the file of each setting, and
    // --includes follows include directives.
    std::vector<std::string> args{"config", "--includes", "--show-origin", "--list", "-z"};
    config_listing = co_await probe(std::move(args), root, probe_host);
  }
  // The operation is named before it is awaited: GCC 12 destroys a closure passed as a temporary
  // inside a co_await expression twice.
  auto build = [root = std::move(root), host = std::move(host), repo = std::move(repo),
                config_listing = std::move(config_listing)] {
    // The build owns its moved captures, so it does not depend on this frame's locals.
    return build_sandbox_setup(root, host, repo, config_listing);
  };
  co_return co_await gate.run(std::string(kSandboxPrepLabel), std::move(build));
}

boost::asio::awaitable<void> prepare_exec_sandbox(std::shared_ptr<ExecState> state, std::string root,
                                                  const FsGate& gate) {
  // The reference stays valid while `state`, held by this coroutine's parameter, keeps the exec
  // state alive.
  const ExecHost& host = state->host();
  SandboxPrepHost prep_host{host.env, host.home, host.sandbox, host.sandbox_program};
  auto prepared = co_await prepare_sandbox(std::move(root), std::move(prep_host), gate);
  store_sandbox_setup(*state, std::move(prepared));
}

}  // namespace skw
