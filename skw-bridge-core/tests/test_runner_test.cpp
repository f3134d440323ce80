/*
 * Tests how a project's test runner is chosen. markers() reports three flags for a directory, in
 * the order npm, pytest, go as the cases use them. has_pytest_marker() looks for a section name in
 * one config file. detect() combines the markers with program lookups and a python3 probe to
 * answer "npm", "pytest", "go" or "none", or an error. detect runs through an FsGate on a blocking
 * pool, so run_on drives it to completion on an io_context. DetectTest points the search path at a
 * folder of fake scripts; the fake python3 logs its working directory and arguments, so the log's
 * presence shows whether the probe ran.
 */
#include "skw-bridge-core/src/test_runner.h"

#include "skw-bridge-core/tests/proc_test_support.h"
#include "skw-platform/src/blocking_pool.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace skw::test_runner {
namespace {

namespace fs = std::filesystem;
using skw::testing::read_text;
using skw::testing::TempDir;
using skw::testing::write_script;

// Must match, byte for byte, the refusal ToolEnv gives when the sandbox profile is Missing.
const std::string kSandboxRefusal =
    "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
    "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";

// The script is pasted in as raw JSON, so callers pass a quoted string literal, or a non-string
// such as true.
std::string package_json(const std::string& test_script) {
  return R"({"name":"p","scripts":{"test":)" + test_script + "}}";
}

// The cases show these rules. npm's placeholder script counts as no script. A script whose first
// word is exactly "node" counts without node_modules; nodemon, node_x or a leading space need
// node_modules. package.json counts only as a regular file under 1 MiB, with valid JSON, an object
// "scripts" and a non-empty string "test". For pytest, a tests directory counts but a plain file
// of that name does not.
TEST(Markers, ReadsTheMarkerFilesOfADirectory) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    Markers expected;
  };
  const auto node_modules = [](const TempDir& d) { fs::create_directories(d.path() / "node_modules"); };
  const std::vector<Case> cases = {
      {"empty", [](const TempDir&) {}, {}},
      {"npm's placeholder script",
       [&](const TempDir& d) {
         d.write("package.json", package_json(R"("echo \"Error: no test specified\" && exit 1")"));
         node_modules(d);
       },
       {}},
      {"node --test without node_modules",
       [](const TempDir& d) { d.write("package.json", package_json(R"("node --test")")); },
       {true}},
      {"node alone", [](const TempDir& d) { d.write("package.json", package_json(R"("node")")); }, {true}},
      {"nodemon without node_modules",
       [](const TempDir& d) { d.write("package.json", package_json(R"("nodemon")")); },
       {}},
      {"node_x without node_modules",
       [](const TempDir& d) { d.write("package.json", package_json(R"("node_x")")); },
       {}},
      {"leading space before node",
       [](const TempDir& d) { d.write("package.json", package_json(R"(" node --test")")); },
       {}},
      {"jest with node_modules",
       [&](const TempDir& d) {
         d.write("package.json", package_json(R"("jest")"));
         node_modules(d);
       },
       {true}},
      {"empty test script",
       [&](const TempDir& d) {
         d.write("package.json", package_json(R"("")"));
         node_modules(d);
       },
       {}},
      {"test script that is not text",
       [&](const TempDir& d) {
         d.write("package.json", package_json("true"));
         node_modules(d);
       },
       {}},
      {"scripts that are not an object",
       [&](const TempDir& d) {
         d.write("package.json", R"({"scripts":["test"]})");
         node_modules(d);
       },
       {}},
      {"invalid package.json",
       [&](const TempDir& d) {
         d.write("package.json", R"({"scripts":{"test":"jest"})");
         node_modules(d);
       },
       {}},
      {"package.json as a link",
       [&](const TempDir& d) {
         d.write("real.json", package_json(R"("jest")"));
         // A linked package.json is not read, even though its target would qualify.
         fs::create_symlink(d.path() / "real.json", d.path() / "package.json");
         node_modules(d);
       },
       {}},
      {"package.json over 1 MiB",
       [&](const TempDir& d) {
         // The 1048576 padding spaces alone reach 1 MiB, so the valid JSON is still refused by
         // size.
         d.write("package.json", package_json(R"("jest")") + std::string(1048576, ' '));
         node_modules(d);
       },
       {}},
      {"pytest.ini", [](const TempDir& d) { d.write("pytest.ini", ""); }, {false, true}},
      {"conftest.py", [](const TempDir& d) { d.write("conftest.py", ""); }, {false, true}},
      {"pyproject.toml with a pytest section",
       [](const TempDir& d) { d.write("pyproject.toml", "[tool.pytest.ini_options]\n"); },
       {false, true}},
      {"pyproject.toml without one",
       [](const TempDir& d) { d.write("pyproject.toml", "[tool.black]\n"); },
       {}},
      {"setup.cfg with a pytest section",
       [](const TempDir& d) { d.write("setup.cfg", "[tool:pytest]\n"); },
       {false, true}},
      {"tests directory",
       [](const TempDir& d) { fs::create_directories(d.path() / "tests"); },
       {false, true}},
      {"tests as a plain file", [](const TempDir& d) { d.write("tests", ""); }, {}},
      {"test_x.py files", [](const TempDir& d) { d.write("test_x.py", ""); }, {false, true}},
      {"shortest test file name", [](const TempDir& d) { d.write("test_.py", ""); }, {false, true}},
      {"not test files",
       [](const TempDir& d) {
         // None of these count: a wrong extension, "test" as a suffix instead of a prefix, and
         // names that contain a line break.
         d.write("test_x.pyc", "");
         d.write("x_test.py", "");
         d.write("test_a\nb.py", "");
         // The literal is split after \xA8 so that "b" is not read as a further hex digit of that
         // escape.
         d.write(
             "test_a\xE2\x80\xA8"
             "b.py",
             "");
       },
       {}},
      {"go.mod", [](const TempDir& d) { d.write("go.mod", "module x\n"); }, {false, false, true}},
      {"everything",
       [&](const TempDir& d) {
         d.write("package.json", package_json(R"("jest")"));
         node_modules(d);
         d.write("conftest.py", "");
         d.write("go.mod", "");
       },
       {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so files from earlier cases cannot add markers.
    TempDir dir;
    c.make(dir);
    EXPECT_EQ(markers(dir.path().string()), c.expected);
  }
}

// 1048576-12 '#' plus the 11 characters of "tool:pytest" make 1048575 bytes, under the limit, so
// the marker is found. 1048576-10 plus 11 make 1048577, one byte over, so the file is refused
// although the text is there. A directory or a missing file also gives false.
TEST(HasPytestMarker, ReadsOnlyRegularFilesUpTo1MiB) {
  TempDir dir;
  dir.write("setup.cfg", std::string(1048576 - 12, '#') + "tool:pytest");
  EXPECT_TRUE(has_pytest_marker(dir.path().string(), "setup.cfg", "tool:pytest"));
  dir.write("big.cfg", std::string(1048576 - 10, '#') + "tool:pytest");
  EXPECT_FALSE(has_pytest_marker(dir.path().string(), "big.cfg", "tool:pytest"));
  fs::create_directories(dir.path() / "pyproject.toml");
  EXPECT_FALSE(has_pytest_marker(dir.path().string(), "pyproject.toml", "tool.pytest"));
  EXPECT_FALSE(has_pytest_marker(dir.path().string(), "missing.cfg", "tool:pytest"));
}

// A project directory and a folder of fake tools that is the tool environment's whole search path.
class DetectTest : public ::testing::Test {
 protected:
  // Each call builds the environment anew and runs detect on io_ until it answers.
  tl::expected<std::string, std::string> detect_in(ToolEnv env) {
    return testing::run_on(io_, detect(project_, std::move(env), gate_));
  }
  // Only the path field is the search path for lookups; pointing it at tools_ means only the fake
  // tools can be found.
  ToolEnv env() const {
    ToolEnv out;
    out.env = {{"PATH", "/usr/bin:/bin"}};
    out.path = tools_;
    return out;
  }
  // A python3 that notes its working directory and arguments and exits with `code`.
  void fake_python(int code) {
    // printf writes $PWD and then each argument on its own line, overwriting the log on every run.
    write_script(
        dir_, "tools/python3",
        "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + log_ + "'\nexit " + std::to_string(code) + "\n");
  }
  void fake_go() { write_script(dir_, "tools/go", "#!/bin/sh\nexit 0\n"); }

  TempDir dir_;
  // These initializers call dir_.path(), so dir_ must stay declared before them.
  std::string project_ = (dir_.path() / "project").string();
  std::string tools_ = (dir_.path() / "tools").string();
  std::string log_ = (dir_.path() / "python.log").string();
  // Four pool threads, four permits and a 15000 ms limit, enough that no test here waits on the
  // gate.
  async::BlockingPool pool_{4};
  FsGate gate_{pool_, 4, 15000};
  boost::asio::io_context io_;

  void SetUp() override {
    fs::create_directories(project_);
    fs::create_directories(tools_);
  }
  void write(const std::string& rel, const std::string& content) { dir_.write("project/" + rel, content); }
};

// npm is decided from markers alone: despite a Missing profile and the go and pytest markers, the
// answer is npm and python3 never writes its log.
TEST_F(DetectTest, NpmWinsWithoutLookingForPrograms) {
  write("package.json", package_json(R"("node --test")"));
  write("go.mod", "");
  write("conftest.py", "");
  fake_python(0);
  ToolEnv missing_profile = env();
  missing_profile.sandbox = {ToolSandbox::State::Missing, ""};
  EXPECT_EQ(detect_in(missing_profile), "npm");
  EXPECT_FALSE(fs::exists(log_));
}

// The probe runs in the project folder (first log line) with "-I", "-c" and kPytestProbe.
TEST_F(DetectTest, PytestWhenTheProbeImportsIt) {
  write("test_x.py", "");
  fake_python(0);
  EXPECT_EQ(detect_in(env()), "pytest");
  EXPECT_EQ(testing::split(read_text(log_), '\n'),
            (std::vector<std::string>{project_, "-I", "-c", std::string(kPytestProbe)}));
}

// conftest.py supplies the pytest marker in every case, so the probe runs whenever python3 exists.
// Go is chosen only when both go.mod and a go program are present.
TEST_F(DetectTest, AFailedProbeFallsBackToGoOrNone) {
  struct Case {
    const char* name;
    bool python;
    int probe_exit;
    bool go_marker;
    bool go_program;
    const char* expected;
  };
  const Case cases[] = {
      {"probe fails, no go marker", true, 1, false, true, "none"},
      {"probe fails, go marker and go", true, 1, true, true, "go"},
      {"probe fails, go marker without go", true, 1, true, false, "none"},
      {"no python3, go marker and go", false, 0, true, true, "go"},
      {"no python3, no go marker", false, 0, false, true, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no project files and an empty tools folder.
    fs::remove_all(project_);
    fs::remove_all(tools_);
    fs::create_directories(tools_);
    write("conftest.py", "");
    if (c.go_marker) write("go.mod", "");
    if (c.python) fake_python(c.probe_exit);
    if (c.go_program) fake_go();
    EXPECT_EQ(detect_in(env()), c.expected);
  }
}

// With no markers the answer is "none"; go.mod without a go program is still "none".
TEST_F(DetectTest, GoAndNone) {
  EXPECT_EQ(detect_in(env()), "none");
  write("go.mod", "");
  EXPECT_EQ(detect_in(env()), "none");
  fake_go();
  EXPECT_EQ(detect_in(env()), "go");
  // go needs no tool profile: only the pytest probe does.
  ToolEnv missing_profile = env();
  missing_profile.sandbox = {ToolSandbox::State::Missing, ""};
  EXPECT_EQ(detect_in(missing_profile), "go");
  // A go that cannot be executed is not found.
  fs::permissions(tools_ + "/go", fs::perms::owner_read);
  EXPECT_EQ(detect_in(env()), "none");
}

// With a pytest marker, a Missing profile fails detect with the refusal instead of falling back to
// go, and python3 never runs.
TEST_F(DetectTest, AMissingToolProfileFailsThePytestProbe) {
  write("pytest.ini", "");
  write("go.mod", "");
  fake_python(0);
  fake_go();
  ToolEnv missing_profile = env();
  missing_profile.sandbox = {ToolSandbox::State::Missing, ""};
  auto got = detect_in(missing_profile);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kSandboxRefusal);
  EXPECT_FALSE(fs::exists(log_));
}

// The wrapper prints the execvp failure and exits 71, so the probe is counted as failed and detect
// falls back to go.
TEST_F(DetectTest, AProbeTheSandboxRefusesCountsAsFailed) {
  write("pytest.ini", "");
  write("go.mod", "");
  fake_python(0);
  fake_go();
  ToolEnv sandboxed = env();
  sandboxed.sandbox = {ToolSandbox::State::Profile, "(version 1)"};
  sandboxed.sandbox_program =
      write_script(dir_, "sandbox-exec", "#!/bin/sh\necho 'sandbox-exec: execvp() failed' >&2\nexit 71\n")
          .string();
  EXPECT_EQ(detect_in(sandboxed), "go");
}

// A separate gate with one permit and a 100 ms limit. 100 ms rounds half up to 0s, hence "(0s)"
// and the "test_runner" label in the error.
TEST_F(DetectTest, AGateTimeOutIsTheRequestsError) {
  async::BlockingPool pool(2);
  FsGate gate(pool, 1, 100);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The gate's only permit stays with an operation that waits until the end of the test.
  auto hold = gate.run("hold", [released] { released.wait(); });
  // hold's own answer is a timeout, but its operation is still blocked and keeps the permit.
  ASSERT_FALSE(testing::run_on(io_, std::move(hold)));
  auto got = testing::run_on(io_, detect(project_, env(), gate));
  // Releasing before any ASSERT lets the blocked pool thread finish even if an assertion ends the
  // test early.
  release.set_value();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "test_runner 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)");
  // The permit comes back only after the held operation returns.
  EXPECT_EQ(testing::wait_for_permits(gate, 1), 1u);
}

}  // namespace
}  // namespace skw::test_runner
