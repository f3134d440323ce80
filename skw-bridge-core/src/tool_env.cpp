/*
 * Builds and runs the helper's tool processes from a ToolEnv. `spec` turns a program and its
 * arguments into a ProcSpec, wrapping the call in the sandbox program with the tool profile when
 * the sandbox state is Profile. `run` executes that spec and maps the sandbox program's own
 * start-up failures to refusal texts. `search_path` feeds both the child's environment and
 * `find_on_path`, so the lookup and the run search the same directories. `tool_failure` recognises
 * the refusal texts again and marks them with exit code 126.
 */
#include "skw-bridge-core/src/tool_env.h"

#include "skw-bridge-core/src/exec_path.h"
#include "skw-bridge-core/src/node_path.h"

#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <utility>

namespace skw {

namespace {

// These codes count as sandbox failures only in a sandboxed run whose stderr starts with
// "sandbox-exec:"; a tool that exits 71 or 65 by itself keeps its ordinary output.
constexpr int kSandboxSpawnFailed = 71;
constexpr int kSandboxBadProfile = 65;

}  // namespace

// An explicit `path` wins; otherwise an unset PATH in the snapshot is passed on as the empty
// string.
std::string ToolEnv::search_path() const {
  if (!path.empty()) return path;
  return absolute_search_path(env_value(env, "PATH").value_or(""));
}

tl::expected<ProcSpec, std::string> ToolEnv::spec(std::string program, std::vector<std::string> args,
                                                  std::optional<std::string> cwd,
                                                  std::uint64_t time_limit_ms) const {
  ProcSpec spec;
  // Missing refuses before any process is described. Profile prepends the wrapper, so program
  // "git" with args {"status"} becomes sandbox_program with -p, profile, git, status.
  switch (sandbox.state) {
    case ToolSandbox::State::Missing:
      return tl::unexpected(std::string(kSandboxErrorText));
    case ToolSandbox::State::Profile:
      spec.program = sandbox_program;
      spec.args = {"-p", sandbox.profile, std::move(program)};
      spec.args.insert(spec.args.end(), std::make_move_iterator(args.begin()),
                       std::make_move_iterator(args.end()));
      break;
    case ToolSandbox::State::Off:
      spec.program = std::move(program);
      spec.args = std::move(args);
      break;
  }
  spec.cwd = std::move(cwd);
  // The child's environment gets the same search path that `find_on_path` walks, so a tool found
  // there is also found by the child.
  spec.env = build_exec_env(env, search_path());
  spec.time_limit_ms = time_limit_ms;
  spec.output_cap = kProcOutputCap;
  return spec;
}

boost::asio::awaitable<tl::expected<ProcOutput, std::string>> ToolEnv::run(
    std::string program, std::vector<std::string> args, std::optional<std::string> cwd,
    std::uint64_t time_limit_ms) const {
  // `program` is copied rather than moved because `spawn_refused(program)` still needs it after
  // the run.
  auto made = spec(program, std::move(args), std::move(cwd), time_limit_ms);
  if (!made) co_return tl::unexpected(std::move(made.error()));
  bool sandboxed = sandbox.state == ToolSandbox::State::Profile;
  ProcOutput output = co_await skw::run(std::move(*made));
  auto code = exit_code_of(output.end);
  if (sandboxed && code && output.stderr_text.starts_with("sandbox-exec:")) {
    if (*code == kSandboxSpawnFailed) co_return tl::unexpected(spawn_refused(program));
    if (*code == kSandboxBadProfile) co_return tl::unexpected(std::string(kSandboxErrorText));
  }
  co_return output;
}

std::optional<std::string> ToolEnv::find_on_path(std::string_view name) const {
  std::string path_text = search_path();
  std::string_view rest = path_text;
  // Entries are split on ':', and the last one is handled when no colon is left. Relative and
  // empty entries are skipped, so "/usr/bin::bin:/bin" checks only /usr/bin and /bin.
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      std::string candidate = node_path::join({entry, name});
      struct stat info {};
      // `stat` follows links, so a link to an executable counts; any one of the three execute bits
      // is enough.
      if (::stat(candidate.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

tl::expected<void, std::string> ToolEnv::ensure_profile() const {
  if (sandbox.state == ToolSandbox::State::Missing) return tl::unexpected(std::string(kSandboxErrorText));
  return {};
}

boost::asio::awaitable<ToolEnv> tool_env(std::shared_ptr<ExecState> state, std::optional<std::string> cwd) {
  // Starts from the path-less env and then fills `path` from the cached discovery for `cwd`.
  ToolEnv env = tool_env_without_path(*state);
  env.path = co_await exec_path(state, std::move(cwd));
  co_return env;
}

ToolEnv tool_env_without_path(const ExecState& state) {
  const ExecHost& host = state.host();
  return ToolEnv{host.env, {}, state.tool_sandbox(), PlatformKind::Posix, host.sandbox_program};
}

std::string spawn_refused(std::string_view program) {
  // For program "/usr/bin/git" this gives the prefix, then "git", then ").".
  return std::string(kSpawnRefusedPrefix) + node_path::basename(program) + ").";
}

BridgeResult tool_failure(std::string message) {
  // This uses the same two tests as `worktree::is_sandbox_refusal`: the exact sandbox error text,
  // or the prefix that `spawn_refused` writes.
  bool sandbox_refusal = message == kSandboxErrorText || message.starts_with(kSpawnRefusedPrefix);
  BridgeResult result = BridgeResult::failure(std::move(message));
  if (sandbox_refusal) result.exit_code = 126;
  return result;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace skw
