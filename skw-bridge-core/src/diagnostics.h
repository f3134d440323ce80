#pragma once
// Diagnostics of an "lsp_diagnostics" request: the TypeScript compiler of each project that owns a
// requested script file (one run per "tsconfig.json", with the project's locally installed
// compiler), and Python's byte-compiler for each requested Python file. Tool runs go through the
// folder's tool environment; every file-system step runs on the general gate.

#include "skw-bridge-core/src/read_scope.h"
#include "skw-bridge-core/src/timed_fs.h"
#include "skw-bridge-core/src/tool_env.h"
#include "skw-bridge-core/src/tool_output.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::diagnostics {

inline constexpr std::size_t kMaxPerPath = 20;
inline constexpr std::size_t kMaxDiagnostics = 60;
inline constexpr std::size_t kMaxMessageUnits = 300;
inline constexpr std::size_t kMaxLinksResolved = 2000;
// The gate label of the file-system steps of a diagnostics request.
inline constexpr std::string_view kGateLabel = "lsp_diagnostics";

// One TypeScript project: its "tsconfig.json" and the compiler installed for it.
struct TsProject {
  std::string tsconfig;
  std::string compiler;  // <dir>/node_modules/.bin/tsc

  friend bool operator==(const TsProject&, const TsProject&) = default;
};

// The work of one request: projects without repeats, in the order their first file was named, and
// the Python files in request order.
struct Plan {
  std::vector<TsProject> projects;
  std::vector<std::string> python_files;

  friend bool operator==(const Plan&, const Plan&) = default;
};

struct Diagnostic {
  std::string path;     // relative to the base directory
  std::string message;  // at most 300 UTF-16 code units
  std::optional<std::string> code;
  std::string severity;  // "error" or "warning"
  std::string source;    // "tsc" or "py_compile"
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // {"code"?, "col", "line", "message", "path", "severity", "source"}, members in ascending order.
  [[nodiscard]] boost::json::object to_json() const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The projects and Python files of the resolved paths that lie strictly inside `base`. A script
// file (.ts .tsx .mts .cts .js .jsx .mjs .cjs) joins the project of the nearest "tsconfig.json"
// when a "node_modules/.bin/tsc" is also found upward from it; otherwise it is not checked.
// Blocking: queries the file system.
[[nodiscard]] Plan plan(std::string_view base, const std::vector<std::string>& paths);

// `name` below the file's directory or one of its ancestors up to `base`, the nearest first; a
// candidate counts when it can be queried following links.
[[nodiscard]] std::optional<std::string> find_upward(std::string_view file, std::string_view base,
                                                     std::string_view name);

// Whether the tool sandbox would keep the compiler from something it needs: the compiler's real
// path, the real "node_modules" two levels above it, or the target of a link among its entries
// (and the entries of its "@scope" folders) lies outside `scope`. At most 2000 links are resolved.
// Blocking.
[[nodiscard]] bool unreachable_link(std::string_view compiler, const ReadScope& scope);

// A finished tool run: standard output, a line feed and standard error, and whether the tool
// exited with code 0.
struct ToolRun {
  std::string output;
  bool success = false;
};

// Runs the program through the tool environment; the tool environment's error (a run that could
// not be made, such as a sandbox refusal) is passed on.
[[nodiscard]] boost::asio::awaitable<tl::expected<ToolRun, std::string>> run_tool(
    const ToolEnv& env, std::string program, std::vector<std::string> args, std::string cwd,
    std::uint64_t time_limit_ms);

// The compiler's "file(line,col): error TSxxxx: message" lines; each file is resolved against the
// project directory and made relative to `base`.
[[nodiscard]] std::vector<Diagnostic> parse_tsc(std::string_view output, std::string_view base,
                                                std::string_view project_dir);

// Whether a Python run left nothing to report: the interpreter itself failed ("Fatal Python
// error:"), or the run failed without any error message.
[[nodiscard]] bool py_unchecked(std::string_view output, bool success);

// The byte-compiler's complaint as one diagnostic: the last line as message, the number after the
// first "line " as line (1 when none). Nothing for an empty output.
[[nodiscard]] std::vector<Diagnostic> parse_py_compile(std::string_view output, std::string_view base,
                                                       std::string_view file);

struct Capped {
  std::vector<Diagnostic> kept;
  bool dropped = false;
};

// At most 20 diagnostics per path and 60 in all, in list order.
[[nodiscard]] Capped cap(std::vector<Diagnostic> list);

// The answer of a request: the diagnostics and the server kind ("tsc", "py_compile",
// "tsc+py_compile" or "none"), and whether the caps dropped anything (the result's "truncated").
struct Collected {
  DiagnosticsOutput output;
  bool truncated = false;
};

// Collects the diagnostics of the resolved paths. `scope` is the tool read scope when the tool
// sandbox is on: projects whose compiler could not read what it needs are skipped, and a compiler
// output saying it could not read a configuration file ("error TS5083:") is dropped. A gate failure,
// or a tool profile that is missing before Python files are checked, fails the request; a single
// run that cannot be made skips its project or file.
[[nodiscard]] boost::asio::awaitable<tl::expected<Collected, std::string>> collect_with(
    std::string base, std::vector<std::string> paths, ToolEnv env, std::optional<ReadScope> scope,
    std::uint64_t time_limit_ms, FsGate gate);

}  // namespace skw::diagnostics
