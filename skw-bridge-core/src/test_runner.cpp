/*
 * Chooses a project's test runner from marker files. `markers` runs on the gate and checks in turn
 * for npm, pytest and go signs. `detect` then prefers npm, confirms pytest with a python3 probe,
 * and confirms go by finding the program on the tool search path. The answer is "npm", "pytest",
 * "go" or "none", or the error text of the gate or the environment.
 */
#include "skw-bridge-core/src/test_runner.h"

#include "skw-bridge-core/src/diagnostics.h"
#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"

#include <boost/json/parse.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

namespace skw::test_runner {

namespace {

std::string in_dir(std::string_view dir, std::string_view name) { return node_path::join({dir, name}); }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The script is "node" or starts with "node" followed by a character that ends the word.
bool runs_node(std::string_view script) {
  // "node --test" and "node" alone match; "nodemon" does not, because 'm' is a word character.
  return script.starts_with("node") && (script.size() == 4 || !is_word_char(script[4]));
}

// The test script of package.json when it is a real one.
std::optional<std::string> test_script(std::string_view dir) {
  auto text = read_regular_file(in_dir(dir, "package.json"), kMarkerFileLimit);
  if (!text) return std::nullopt;
  std::error_code error;
  boost::json::value pkg = boost::json::parse(*text, error);
  if (error || !pkg.is_object()) return std::nullopt;
  const auto* scripts = pkg.as_object().if_contains("scripts");
  if (!scripts || !scripts->is_object()) return std::nullopt;
  const auto* test = scripts->as_object().if_contains("test");
  if (!test || !test->is_string()) return std::nullopt;
  std::string script(test->as_string());
  // An empty script or npm's default placeholder, which contains "no test specified", counts as no
  // test script.
  if (script.empty() || script.find("no test specified") != std::string::npos) return std::nullopt;
  return script;
}

bool npm_marker(std::string_view dir) {
  auto script = test_script(dir);
  // A test script alone is not enough; node_modules must exist or the script must run node
  // directly.
  return script && (exists(in_dir(dir, "node_modules")) || runs_node(*script));
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return posix_fs::stat_path(path, st) == 0 && S_ISDIR(st.st_mode);
}

// test_*.py on one line: no line feed, carriage return, U+2028 or U+2029 in the name.
bool is_test_file_name(std::string_view name) {
  // Eight is the length of "test_.py"; the two byte sequences are U+2028 and U+2029 encoded in
  // UTF-8.
  return name.size() >= 8 && name.starts_with("test_") && name.ends_with(".py") &&
         name.find_first_of("\n\r") == std::string_view::npos &&
         name.find("\xE2\x80\xA8") == std::string_view::npos &&
         name.find("\xE2\x80\xA9") == std::string_view::npos;
}

bool has_test_file(std::string_view dir) {
  posix_fs::DirHandle handle(::opendir(std::string(dir).c_str()));
  // A directory that cannot be opened counts as having no test file.
  if (!handle) return false;
  while (dirent* entry = ::readdir(handle.get())) {
    if (is_test_file_name(entry->d_name)) return true;
  }
  return false;
}

bool pytest_marker(std::string_view dir) {
  // The cheap existence checks come first, and `||` stops at the first marker found.
  return exists(in_dir(dir, "pytest.ini")) || exists(in_dir(dir, "conftest.py")) ||
         has_pytest_marker(dir, "pyproject.toml", "tool.pytest") ||
         has_pytest_marker(dir, "setup.cfg", "tool:pytest") || is_directory(in_dir(dir, "tests")) ||
         has_test_file(dir);
}

// `name` on the tool environment's search path, looked up on the gate.
boost::asio::awaitable<tl::expected<std::optional<std::string>, std::string>> find_program(
    const ToolEnv& env, std::string name, const FsGate& gate) {
  // The operation keeps its own copy: the gate may give up on it while it still runs.
  auto lookup = [env, name = std::move(name)] { return env.find_on_path(name); };
  auto looking = gate.run(std::string(kGateLabel), std::move(lookup));
  co_return co_await std::move(looking);
}

}  // namespace

bool has_pytest_marker(std::string_view dir, std::string_view name, std::string_view needle) {
  auto text = read_regular_file(in_dir(dir, name), kMarkerFileLimit);
  return text && text->find(needle) != std::string::npos;
}

Markers markers(std::string_view dir) {
  return Markers{npm_marker(dir), pytest_marker(dir), exists(in_dir(dir, "go.mod"))};
}

boost::asio::awaitable<tl::expected<std::string, std::string>> detect(std::string dir, ToolEnv env,
                                                                      FsGate gate) {
  // The lambda copies `dir`, so the gate's operation owns its argument.
  auto examine = [dir] { return markers(dir); };
  auto examining = gate.run(std::string(kGateLabel), std::move(examine));
  auto found = co_await std::move(examining);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  // npm wins whenever its marker is present, even if pytest or go markers also exist.
  if (found->npm) co_return "npm";

  if (found->pytest) {
    // The tool profile must be ready before any program lookup or probe; its failure is returned
    // as the error.
    if (auto ready = env.ensure_profile(); !ready) co_return tl::unexpected(std::move(ready.error()));
    auto python_lookup = find_program(env, "python3", gate);
    auto python = co_await std::move(python_lookup);
    if (!python) co_return tl::unexpected(std::move(python.error()));
    if (*python) {
      std::vector<std::string> args{"-I", "-c", std::string(kPytestProbe)};
      auto probing = diagnostics::run_tool(env, **python, std::move(args), dir, kPytestProbeTimeoutMs);
      auto probe = co_await std::move(probing);
      // A failed or timed-out probe falls through rather than failing detection.
      if (probe && probe->success) co_return "pytest";
    }
    // With a pytest marker but no go marker, the answer is "none" without further checks.
    if (!found->go) co_return "none";
  }

  if (found->go) {
    auto go_lookup = find_program(env, "go", gate);
    auto go = co_await std::move(go_lookup);
    if (!go) co_return tl::unexpected(std::move(go.error()));
    // Go is chosen only when the program is found on the search path.
    co_return *go ? "go" : "none";
  }
  co_return "none";
}

}  // namespace skw::test_runner
