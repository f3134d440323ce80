#pragma once
// The environment of the helper's own tool runs (type checkers, test probes, git): the helper's
// environment snapshot, the folder's search path and the tool sandbox, and the runs made from them.

#include "skw-bridge-core/src/exec.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

// The kind of operating system the tools run on.
enum class PlatformKind { Posix };

// The prefix of the refusal of a program the sandbox could not start.
inline constexpr std::string_view kSpawnRefusedPrefix =
    "샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(";

struct ToolEnv {
  EnvPairs env;      // the helper's environment snapshot
  std::string path;  // the search path; empty: the absolute entries of the snapshot's PATH
  ToolSandbox sandbox;
  PlatformKind platform = PlatformKind::Posix;
  std::string sandbox_program = default_sandbox_program();

  // The search path tool runs use: `path`, or when that is empty the absolute entries of the
  // snapshot's PATH ("/usr/bin:/bin" when none).
  [[nodiscard]] std::string search_path() const;

  // One tool run: under the sandbox program with the tool profile ("-p", profile, program, args...)
  // when there is one, the plain program when the sandbox is off, the sandbox error text when the
  // profile is missing. Reduced environment with the search path, 1 MiB output cap, standard input
  // and standard error pipes.
  [[nodiscard]] tl::expected<ProcSpec, std::string> spec(std::string program, std::vector<std::string> args,
                                                         std::optional<std::string> cwd,
                                                         std::uint64_t time_limit_ms) const;

  // Runs `spec(...)`. A sandboxed run whose exit code is 71 (with stderr starting "sandbox-exec:")
  // answers `spawn_refused(program)`, 65 the sandbox error text. The tool env must stay alive until
  // the run completes.
  [[nodiscard]] boost::asio::awaitable<tl::expected<ProcOutput, std::string>> run(
      std::string program, std::vector<std::string> args, std::optional<std::string> cwd,
      std::uint64_t time_limit_ms) const;

  // The first ENTRY/name, over the absolute entries of the search path, that exists (following
  // links) and has any execute permission bit.
  [[nodiscard]] std::optional<std::string> find_on_path(std::string_view name) const;

  // The sandbox error text when the tool profile is missing.
  [[nodiscard]] tl::expected<void, std::string> ensure_profile() const;
};

// The tool env of a folder: its search path (discovered from `cwd`, cached) and its tool sandbox.
[[nodiscard]] boost::asio::awaitable<ToolEnv> tool_env(std::shared_ptr<ExecState> state,
                                                       std::optional<std::string> cwd);

// A tool env with an empty search path, so its runs search the absolute entries of the helper's PATH.
[[nodiscard]] ToolEnv tool_env_without_path(const ExecState& state);

// "샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(" + basename(program) + ")."
[[nodiscard]] std::string spawn_refused(std::string_view program);

// A failed tool step: ok false with the message; exitCode 126 when it is a sandbox refusal.
[[nodiscard]] BridgeResult tool_failure(std::string message);

// Whether the path can be queried, following links.
[[nodiscard]] bool exists(const std::string& path);

}  // namespace skw
