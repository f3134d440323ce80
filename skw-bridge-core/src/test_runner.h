#pragma once
// Test-runner detection of a "test_runner" request: which runner ("npm", "pytest", "go" or "none")
// the project in a directory uses, from its marker files and, for Python projects, a quick probe
// that pytest can be imported.

#include "skw-bridge-core/src/timed_fs.h"
#include "skw-bridge-core/src/tool_env.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skw::test_runner {

// The gate label of the detection's file-system steps.
inline constexpr std::string_view kGateLabel = "test_runner";
// package.json, pyproject.toml and setup.cfg are read only as regular files up to this size.
inline constexpr std::size_t kMarkerFileLimit = 1048576;
inline constexpr std::uint64_t kPytestProbeTimeoutMs = 5000;
// Exits 0 when pytest can be imported, user site-packages included.
inline constexpr std::string_view kPytestProbe =
    "import importlib.util,site,sys; sys.path.append(site.getusersitepackages()); "
    "sys.exit(0 if importlib.util.find_spec('pytest') else 1)";

struct Markers {
  bool npm = false;
  bool pytest = false;
  bool go = false;

  friend bool operator==(const Markers&, const Markers&) = default;
};

// The markers of a directory. npm: package.json has a real test script (not npm's "no test
// specified" placeholder) and either node_modules exists or the script runs "node". pytest:
// pytest.ini, conftest.py, a pytest section in pyproject.toml or setup.cfg, a "tests" directory or
// a test_*.py file. go: go.mod. Blocking.
[[nodiscard]] Markers markers(std::string_view dir);

// Whether `name` in `dir`, read as a regular file of at most 1 MiB, contains `needle`. Blocking.
[[nodiscard]] bool has_pytest_marker(std::string_view dir, std::string_view name, std::string_view needle);

// The runner of `dir`: "npm" for the npm marker; for the pytest marker "pytest" when python3 on the
// search path can import pytest; then "go" for the go marker when go is on the search path; else
// "none". A gate failure, or a missing tool profile before the pytest probe, is the error.
[[nodiscard]] boost::asio::awaitable<tl::expected<std::string, std::string>> detect(std::string dir,
                                                                                    ToolEnv env, FsGate gate);

}  // namespace skw::test_runner
