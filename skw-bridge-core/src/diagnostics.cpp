/*
 * Collects compiler diagnostics for requested files. `plan` sorts them into Python files and
 * script projects: a project is a `tsconfig.json` plus a local `node_modules/.bin/tsc`, found by
 * walking up from the file no higher than `base`. `collect_with` then runs `tsc --noEmit` once per
 * distinct project and `python3 -I -m py_compile` once per Python file. `parse_tsc` and
 * `parse_py_compile` turn that output into `Diagnostic` records. File-system steps run through the
 * gate, and tool runs through the `ToolEnv` with the diagnostics time limit. With a read scope, a
 * project whose compiler or `node_modules` links lead outside it is skipped.
 */
#include "skw-bridge-core/src/diagnostics.h"

#include "skw-bridge-core/src/js_text.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"
#include "skw-bridge-core/src/sandbox.h"
#include "skw-platform/src/ecma_regex.h"
#include "skw-platform/src/utf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace skw::diagnostics {

namespace {

// Extensions are compared exactly, so case matters: ".TS" is not a script.
constexpr std::array<std::string_view, 8> kScriptExtensions = {".ts", ".tsx", ".mts", ".cts",
                                                               ".js", ".jsx", ".mjs", ".cjs"};
constexpr std::string_view kTsconfig = "tsconfig.json";
// This relative path is joined to each ancestor directory, so the nearest `node_modules/.bin/tsc`
// at or below `base` is used.
constexpr std::string_view kLocalCompiler = "node_modules/.bin/tsc";
// The compiler could not read a configuration file: under the tool sandbox its output says nothing
// about the project.
constexpr std::string_view kConfigUnreadable = "error TS5083:";

// A compiler line: file(line,col): error|warning CODE: message.
const std::optional<regex::Regex>& tsc_re() {
  static const std::optional<regex::Regex> re = []() -> std::optional<regex::Regex> {
    auto compiled =
        regex::Regex::compile(uR"re(^(.+?)\((\d+),(\d+)\):\s+(error|warning)\s+([A-Z]+\d+):\s+(.*)$)re");
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
  }();
  return re;
}

// Decimal digits with an optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  // The 64-bit accumulator is checked after each digit, so it never holds more than ten times the
  // 32-bit maximum plus 9. "4294967296" and a lone "+" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  // `fn` is called at least once, even for empty text. A trailing newline yields a final empty
  // line, and a carriage return stays at the end of its line.
  while (true) {
    auto newline = text.find('\n');
    fn(text.substr(0, newline));
    if (newline == std::string_view::npos) return;
    text.remove_prefix(newline + 1);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after the first "line " that is followed by a digit; 1 when none or too large.
std::uint32_t py_line_number(std::string_view output) {
  constexpr std::string_view kLine = "line ";
  for (auto at = output.find(kLine); at != std::string_view::npos; at = output.find(kLine, at + 1)) {
    std::size_t start = at + kLine.size();
    std::size_t end = start;
    while (end < output.size() && is_digit(output[end])) ++end;
    if (end == start) continue;
    return parse_unsigned(output.substr(start, end - start)).value_or(1);
  }
  return 1;
}

// Link scan of the compiler's "node_modules": what `unreachable_link` step 3 walks.
class LinkScan {
 public:
  // The scope is held by reference and must outlive the scan. `resolved_` counts the links
  // canonicalised over the whole scan, nested scope directories included.
  explicit LinkScan(const ReadScope& scope) : scope_(scope) {}

  // True when a link leads outside the scope; false when none does or the link budget ran out.
  bool scan(const std::string& dir, bool descend_scopes) {
    // Only the direct entries of `dir` are examined, plus, when `descend_scopes` is set, one level
    // inside each "@" directory. Entries that fail `lstat` are skipped. A link that cannot be
    // canonicalised does not count as leading outside.
    posix_fs::DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return false;
    while (dirent* entry = ::readdir(handle.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + std::string(name);
      struct stat st {};
      if (posix_fs::lstat_path(path, st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        if (resolved_ == kMaxLinksResolved) {
          exhausted_ = true;
          return false;
        }
        ++resolved_;
        auto target = posix_fs::canonical(path);
        if (target && !reachable(scope_, *target)) return true;
      } else if (descend_scopes && S_ISDIR(st.st_mode) && name.starts_with('@')) {
        if (scan(path, false)) return true;
        // A nested scan that used up the budget stops this loop too, instead of resolving further
        // links.
        if (exhausted_) return false;
      }
    }
    return false;
  }

 private:
  const ReadScope& scope_;
  std::size_t resolved_ = 0;
  bool exhausted_ = false;
};

// The canonical form exists and the scope does not reach it.
bool real_unreachable(const std::string& path, const ReadScope& scope) {
  // A path that cannot be canonicalised counts as reachable here.
  auto real = posix_fs::canonical(path);
  return real && !reachable(scope, *real);
}

}  // namespace

// The column is written under "col". "code" is omitted when absent, as it is for py_compile
// diagnostics.
boost::json::object Diagnostic::to_json() const {
  boost::json::object out;
  if (code) out["code"] = *code;
  out["col"] = column;
  out["line"] = line;
  out["message"] = message;
  out["path"] = path;
  out["severity"] = severity;
  out["source"] = source;
  return out;
}

// The walk starts at the file's directory and stops after checking `base` or at the file-system
// root. For file /b/x/f.ts with base /b, it checks /b/x/name, then /b/name, then gives up.
std::optional<std::string> find_upward(std::string_view file, std::string_view base, std::string_view name) {
  std::string dir = node_path::dirname(file);
  while (true) {
    std::string candidate = node_path::join({dir, name});
    if (exists(candidate)) return candidate;
    std::string parent = node_path::dirname(dir);
    if (dir == base || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

// Paths not under `base` + "/" are dropped silently. The config and the compiler are searched
// independently, so they may come from different levels. Projects are deduplicated by config path,
// keeping the compiler found for the first file; Python files are not deduplicated.
Plan plan(std::string_view base, const std::vector<std::string>& paths) {
  Plan out;
  const std::string prefix = std::string(base) + "/";
  for (const std::string& path : paths) {
    if (!path.starts_with(prefix)) continue;
    const std::string ext = node_path::extname(path);
    if (ext == ".py") {
      out.python_files.push_back(path);
      continue;
    }
    if (std::find(kScriptExtensions.begin(), kScriptExtensions.end(), ext) == kScriptExtensions.end())
      continue;
    auto tsconfig = find_upward(path, base, kTsconfig);
    if (!tsconfig) continue;
    auto compiler = find_upward(path, base, kLocalCompiler);
    if (!compiler) continue;
    bool known = std::any_of(out.projects.begin(), out.projects.end(),
                             [&](const TsProject& p) { return p.tsconfig == *tsconfig; });
    if (!known) out.projects.push_back({std::move(*tsconfig), std::move(*compiler)});
  }
  return out;
}

// Three checks follow: the compiler's real path, the real path of `node_modules` two levels above
// it (/p/node_modules/.bin/tsc gives /p/node_modules), then the links inside that directory.
bool unreachable_link(std::string_view compiler, const ReadScope& scope) {
  const std::string compiler_path(compiler);
  if (real_unreachable(compiler_path, scope)) return true;
  const std::string modules = node_path::dirname(node_path::dirname(compiler));
  if (real_unreachable(modules, scope)) return true;
  LinkScan scan(scope);
  return scan.scan(modules, true);
}

boost::asio::awaitable<tl::expected<ToolRun, std::string>> run_tool(const ToolEnv& env, std::string program,
                                                                    std::vector<std::string> args,
                                                                    std::string cwd,
                                                                    std::uint64_t time_limit_ms) {
  // Standard output, a line feed, then standard error, so the parsers see both streams. Success
  // means exit code 0 only.
  auto pending = env.run(std::move(program), std::move(args), std::move(cwd), time_limit_ms);
  auto ran = co_await std::move(pending);
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  ToolRun out;
  out.output = std::move(ran->stdout_text) + "\n" + ran->stderr_text;
  out.success = exit_code_of(ran->end) == 0;
  co_return out;
}

std::vector<Diagnostic> parse_tsc(std::string_view output, std::string_view base,
                                  std::string_view project_dir) {
  std::vector<Diagnostic> out;
  const auto& re = tsc_re();
  if (!re) return out;
  // Each line is trimmed, which drops a carriage return, and converted to UTF-16 because group
  // spans are UTF-16 offsets into it. Lines that do not match, or whose numbers do not fit 32
  // bits, are skipped. File names are resolved against the project directory, then made relative
  // to `base`.
  for_each_line(output, [&](std::string_view raw) {
    const std::u16string line = utf::utf8_to_utf16(js_trim(raw));
    regex::SearchResult found = re->exec(line);
    if (found.outcome != regex::Outcome::found || found.groups.size() < 7) return;
    const auto group = [&](std::size_t i) -> std::string {
      const auto& span = found.groups[i];
      if (!span) return {};
      return utf::utf16_to_utf8(std::u16string_view(line).substr(span->start, span->end - span->start));
    };
    auto line_no = parse_unsigned(group(2));
    auto column = parse_unsigned(group(3));
    if (!line_no || !column) return;
    Diagnostic d;
    d.path = node_path::relative(base, node_path::resolve(project_dir, group(1)));
    d.message = utf16_prefix(group(6), kMaxMessageUnits);
    d.code = group(5);
    d.severity = group(4) == "warning" ? "warning" : "error";
    d.source = "tsc";
    d.line = *line_no;
    d.column = *column;
    out.push_back(std::move(d));
  });
  return out;
}

// True means the run says nothing about the file. Any "Fatal Python error:" line gives true.
// Otherwise, success or an "Error" anywhere gives false, and a failed run gives true only when it
// also lacks "error". A failed run with empty output therefore counts as unchecked.
bool py_unchecked(std::string_view output, bool success) {
  bool fatal = false;
  for_each_line(output,
                [&](std::string_view line) { fatal = fatal || line.starts_with("Fatal Python error:"); });
  if (fatal) return true;
  if (success || output.find("Error") != std::string_view::npos) return false;
  return output.find("error") == std::string_view::npos;
}

// At most one diagnostic per file. Its message is the last non-empty line of the trimmed output,
// its line comes from `py_line_number`, and its column is always 1.
std::vector<Diagnostic> parse_py_compile(std::string_view output, std::string_view base,
                                         std::string_view file) {
  const std::string trimmed = js_trim(output);
  if (trimmed.empty()) return {};
  std::string_view last = trimmed;
  for_each_line(trimmed, [&](std::string_view line) {
    if (!line.empty()) last = line;
  });
  Diagnostic d;
  d.path = node_path::relative(base, file);
  d.message = utf16_prefix(js_trim(last), kMaxMessageUnits);
  d.severity = "error";
  d.source = "py_compile";
  d.line = py_line_number(output);
  d.column = 1;
  return {std::move(d)};
}

// Diagnostics are taken in input order. Reaching the total limit ends the loop, while a full path
// skips only that diagnostic. With exactly `kMaxDiagnostics` items and no full path, `dropped`
// stays false, because the limit is checked before each item.
Capped cap(std::vector<Diagnostic> list) {
  Capped out;
  std::map<std::string, std::size_t, std::less<>> per_path;
  for (Diagnostic& d : list) {
    if (out.kept.size() == kMaxDiagnostics) {
      out.dropped = true;
      break;
    }
    std::size_t& count = per_path[d.path];
    if (count == kMaxPerPath) {
      out.dropped = true;
      continue;
    }
    ++count;
    out.kept.push_back(std::move(d));
  }
  return out;
}

boost::asio::awaitable<tl::expected<Collected, std::string>> collect_with(
    std::string base, std::vector<std::string> paths, ToolEnv env, std::optional<ReadScope> scope,
    std::uint64_t time_limit_ms, FsGate gate) {
  const std::string label(kGateLabel);
  auto plan_op = [base, paths = std::move(paths)] { return plan(base, paths); };
  auto planning = gate.run(label, std::move(plan_op));
  auto work = co_await std::move(planning);
  if (!work) co_return tl::unexpected(std::move(work.error()));

  std::vector<Diagnostic> found;
  bool tsc_ran = false;
  // Only the link check on the gate and the python3 steps can fail the request. A compiler that
  // cannot run, or that reports an unreadable configuration under a scope, just skips that
  // project.
  for (const TsProject& project : work->projects) {
    if (scope) {
      auto check = [compiler = project.compiler, reach = *scope] {
        return unreachable_link(compiler, reach);
      };
      auto checking = gate.run(label, std::move(check));
      auto blocked = co_await std::move(checking);
      if (!blocked) co_return tl::unexpected(std::move(blocked.error()));
      if (*blocked) continue;
    }
    // `--pretty false` gives the one-line form `tsc_re` expects. The compiler runs in the project
    // directory.
    std::vector<std::string> args{"--noEmit", "--pretty", "false", "-p", project.tsconfig};
    const std::string project_dir = node_path::dirname(project.tsconfig);
    auto running = run_tool(env, project.compiler, std::move(args), project_dir, time_limit_ms);
    auto ran = co_await std::move(running);
    if (!ran) continue;
    if (scope && ran->output.find(kConfigUnreadable) != std::string::npos) continue;
    auto parsed = parse_tsc(ran->output, base, project_dir);
    found.insert(found.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    // A project counts as run once its output was parsed, even if it produced no diagnostics.
    tsc_ran = true;
  }

  bool py_ran = false;
  if (!work->python_files.empty()) {
    if (auto ready = env.ensure_profile(); !ready) co_return tl::unexpected(std::move(ready.error()));
    // A copy: an operation the gate gave up on keeps running after this request has ended.
    auto lookup = [env] { return env.find_on_path("python3"); };
    auto looking = gate.run(label, std::move(lookup));
    auto python = co_await std::move(looking);
    if (!python) co_return tl::unexpected(std::move(python.error()));
    // Without python3, each file gets a failed placeholder run with no "error" text.
    // `py_unchecked` rejects it, so `py_ran` stays false.
    for (const std::string& file : work->python_files) {
      ToolRun run{"\n", false};
      if (*python) {
        std::vector<std::string> args{"-I", "-m", "py_compile", file};
        auto running = run_tool(env, **python, std::move(args), base, time_limit_ms);
        auto ran = co_await std::move(running);
        if (!ran) continue;
        run = std::move(*ran);
      }
      if (py_unchecked(run.output, run.success)) continue;
      py_ran = true;
      // Only output mentioning an error adds a diagnostic; a clean compile only counts as a run.
      if (run.output.find("Error") != std::string::npos || run.output.find("error") != std::string::npos) {
        auto parsed = parse_py_compile(run.output, base, file);
        found.insert(found.end(), std::make_move_iterator(parsed.begin()),
                     std::make_move_iterator(parsed.end()));
      }
    }
  }

  Capped capped = cap(std::move(found));
  Collected out;
  for (const Diagnostic& d : capped.kept) out.output.diagnostics.push_back(d.to_json());
  // The kind names the tools whose output was used, not those merely attempted.
  out.output.server_kind = tsc_ran && py_ran ? "tsc+py_compile"
                           : tsc_ran         ? "tsc"
                           : py_ran          ? "py_compile"
                                             : "none";
  out.truncated = capped.dropped;
  co_return out;
}

}  // namespace skw::diagnostics
