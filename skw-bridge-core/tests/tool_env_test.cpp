/*
 * Tests ToolEnv, which turns a program, arguments, working directory and time limit into a process
 * spec with a reduced environment. With a profile the spec is wrapped in the sandbox program; with
 * a Missing profile it is refused. run starts a spec and turns recognized sandbox start failures
 * into refusal errors; tool_failure renders errors to JSON, adding exit code 126 for refusals.
 * Also covered: program lookup on the search path, exists(), and tool_env, which builds a folder's
 * ToolEnv from an ExecState, with the SHELL program's printed path first.
 */
#include "skw-bridge-core/src/tool_env.h"

#include "skw-bridge-core/tests/proc_test_support.h"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace skw {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_on;
using testing::write_script;

const std::string kSandboxRefusal =
    "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
    "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";

// The relative "rel" PATH entry and XDG_CONFIG_HOME let tests see what is dropped from the tool
// environment.
ToolEnv make_env(ToolSandbox sandbox, std::string path = "/p1:/p2") {
  ToolEnv env;
  env.env = {{"PATH", "rel:/helper/bin"}, {"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}};
  env.path = std::move(path);
  env.sandbox = std::move(sandbox);
  env.sandbox_program = "/sandbox/program";
  return env;
}

// Only HOME and PATH survive, with PATH replaced by the path field; XDG_CONFIG_HOME is dropped.
// The output cap defaults to 1 MiB, and stdin and stderr are not sent to null.
TEST(ToolEnvSpec, PlainRunWhenTheSandboxIsOff) {
  auto spec = make_env({}).spec("tsc", {"--noEmit", "-p", "x"}, "/work", 5000);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->program, "tsc");
  EXPECT_EQ(spec->args, (std::vector<std::string>{"--noEmit", "-p", "x"}));
  EXPECT_EQ(spec->cwd, "/work");
  EXPECT_EQ(spec->env, (EnvMap{{"HOME", "/h"}, {"PATH", "/p1:/p2"}}));
  EXPECT_EQ(spec->time_limit_ms, 5000u);
  EXPECT_EQ(spec->output_cap, 1048576u);
  EXPECT_FALSE(spec->stdin_null);
  EXPECT_FALSE(spec->stderr_null);
}

// The wrapped argv is "-p", the profile, then the original program and its arguments.
TEST(ToolEnvSpec, ProfileRunsUnderTheSandboxProgram) {
  auto spec =
      make_env({ToolSandbox::State::Profile, "(version 1)"}).spec("git", {"status"}, std::nullopt, 100);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->program, "/sandbox/program");
  EXPECT_EQ(spec->args, (std::vector<std::string>{"-p", "(version 1)", "git", "status"}));
  EXPECT_EQ(spec->cwd, std::nullopt);
}

// Both spec and ensure_profile refuse a Missing profile; sandbox off ({}) and a present profile
// both pass.
TEST(ToolEnvSpec, MissingProfileIsRefused) {
  auto env = make_env({ToolSandbox::State::Missing, ""});
  auto spec = env.spec("git", {}, std::nullopt, 100);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error(), kSandboxRefusal);
  EXPECT_EQ(env.ensure_profile().error(), kSandboxRefusal);
  EXPECT_TRUE(make_env({}).ensure_profile());
  EXPECT_TRUE(make_env({ToolSandbox::State::Profile, "p"}).ensure_profile());
}

// An empty path falls back to the absolute entries of the environment's PATH, so "rel:/helper/bin"
// gives "/helper/bin". With no absolute entry ("bin:"), or no PATH at all, it falls back to
// "/usr/bin:/bin".
TEST(ToolEnvSpec, EmptySearchPathFallsBackToTheHelpersAbsolutePath) {
  auto env = make_env({}, "");
  EXPECT_EQ(env.spec("git", {}, std::nullopt, 1)->env.at("PATH"), "/helper/bin");
  env.env = {{"PATH", "bin:"}};
  EXPECT_EQ(env.spec("git", {}, std::nullopt, 1)->env.at("PATH"), "/usr/bin:/bin");
  env.env = {};
  EXPECT_EQ(env.search_path(), "/usr/bin:/bin");
}

// Only the last path component appears in the parentheses.
TEST(SpawnRefused, NamesTheProgramsBaseName) {
  EXPECT_EQ(spawn_refused("/usr/bin/python3"),
            "샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(python3).");
  EXPECT_EQ(spawn_refused("git"), "샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(git).");
}

// exitCode 126 is added only for an exact refusal text: a trailing space is enough to lose it.
// Keys serialize in the order error, exitCode, ok.
TEST(ToolFailure, SandboxRefusalsCarryExitCode126) {
  struct Case {
    std::string message;
    std::string json;
  };
  const Case cases[] = {
      {kSandboxRefusal, R"({"error":")" + kSandboxRefusal + R"(","exitCode":126,"ok":false})"},
      {"샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(tsc).",
       R"({"error":"샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(tsc).","exitCode":126,"ok":false})"},
      {"tsc 실행 실패", R"({"error":"tsc 실행 실패","ok":false})"},
      {kSandboxRefusal + " ", R"({"error":")" + kSandboxRefusal + R"( ","ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(boost::json::serialize(tool_failure(c.message).to_json()), c.json);
  }
}

class ToolEnvRunTest : public ::testing::Test {
 protected:
  // A sandbox program that runs the program after "-p PROFILE".
  ToolEnv sandboxed() {
    auto env = make_env({ToolSandbox::State::Profile, "(version 1)"}, "/usr/bin:/bin");
    // bash's shift 2 drops "-p PROFILE"; exec keeps the tool's exit status and stderr as the
    // wrapper's own.
    env.sandbox_program = write_script(dir_, "sandbox", "#!/bin/bash\nshift 2\nexec \"$@\"\n").string();
    return env;
  }
  // Every run is bash -c in dir_ with a 20 s limit.
  tl::expected<ProcOutput, std::string> run_tool(const ToolEnv& env, std::string script) {
    return run_on(io_, env.run("/bin/bash", {"-c", std::move(script)}, dir_.path().string(), 20000));
  }

  asio::io_context io_;
  testing::TempDir dir_;
};

// Exit 71 with "sandbox-exec: execvp()" on stderr becomes the spawn refusal naming the program
// actually run (bash), not the one named in stderr. Exit 65 with "sandbox-exec:" becomes the
// profile refusal.
TEST_F(ToolEnvRunTest, SandboxStartFailuresBecomeRefusals) {
  auto env = sandboxed();
  auto refused_spawn = run_tool(env, "echo 'sandbox-exec: execvp() of tsc failed' >&2; exit 71");
  ASSERT_FALSE(refused_spawn);
  EXPECT_EQ(refused_spawn.error(), "샌드박스 안에서 실행 파일을 띄우지 못해 실행을 거부했습니다(bash).");

  auto bad_profile = run_tool(env, "echo 'sandbox-exec: syntax error' >&2; exit 65");
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error(), kSandboxRefusal);
}

// A refusal needs all three parts: a sandboxed run, the matching exit code, and the sandbox-exec
// stderr text. Missing any of them, the end is answered as normal output.
TEST_F(ToolEnvRunTest, OtherEndsAreAnsweredUnchanged) {
  struct Case {
    const char* name;
    bool sandbox;
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"71 with other stderr", true, "echo 'tsc: error' >&2; exit 71", 71},
      {"65 with empty stderr", true, "exit 65", 65},
      {"sandbox text but other code", true, "echo 'sandbox-exec: x' >&2; exit 1", 1},
      {"unsandboxed 71", false, "echo 'sandbox-exec: x' >&2; exit 71", 71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.sandbox ? sandboxed() : make_env({}, "/usr/bin:/bin");
    auto output = run_tool(env, c.script);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(exit_code_of(output->end), c.code);
  }
}

TEST_F(ToolEnvRunTest, RunsInTheDirectoryWithTheToolEnvironment) {
  // ${XDG_CONFIG_HOME-unset} prints "unset" only when the variable is absent, not when it is
  // empty, so this proves it was removed.
  auto output = run_tool(make_env({}, "/usr/bin:/bin"), "pwd; echo \"$PATH|$HOME|${XDG_CONFIG_HOME-unset}\"");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, dir_.path().string() + "\n/usr/bin:/bin|/h|unset\n");

  auto missing = run_tool(make_env({ToolSandbox::State::Missing, ""}), "true");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kSandboxRefusal);
}

// Entries are skipped when they are relative ("c"), not executable (a), or dangling (e); the link
// d/tool is returned as the link path, not its target. A directory with execute bits (b) is
// accepted.
TEST_F(ToolEnvRunTest, FindOnPathTakesTheFirstExecutableEntry) {
  const auto& root = dir_.path();
  dir_.write("a/tool", "not executable");
  fs::create_directories(root / "b/tool");  // a directory with execute bits
  write_script(dir_, "c/tool", "#!/bin/sh\n");
  fs::create_directories(root / "d");
  fs::create_symlink(root / "c/tool", root / "d/tool");
  fs::create_directories(root / "e");
  fs::create_symlink(root / "missing", root / "e/tool");

  auto env = make_env({});
  env.path = "c:" + (root / "a").string() + ":" + (root / "e").string() + ":" + (root / "d").string() + ":" +
             (root / "c").string();
  // The first match wins, although the real c/tool comes later in the path.
  EXPECT_EQ(env.find_on_path("tool"), (root / "d/tool").string());
  env.path = (root / "a").string() + ":" + (root / "b").string();
  EXPECT_EQ(env.find_on_path("tool"), (root / "b/tool").string());
  env.path = (root / "a").string() + ":" + (root / "e").string();
  EXPECT_EQ(env.find_on_path("tool"), std::nullopt);
  env.path = "";
  // An empty path falls back to the environment's PATH, and a trailing slash does not double the
  // separator.
  env.env = {{"PATH", (root / "c").string() + "/"}};
  EXPECT_EQ(env.find_on_path("tool"), (root / "c/tool").string());
}

// A link counts when its target exists; a dangling link counts as missing.
TEST_F(ToolEnvRunTest, ExistsFollowsLinks) {
  const auto& root = dir_.path();
  dir_.write("file", "x");
  fs::create_symlink(root / "file", root / "link");
  fs::create_symlink(root / "missing", root / "dangling");
  EXPECT_TRUE(exists((root / "file").string()));
  EXPECT_TRUE(exists(root.string()));
  EXPECT_TRUE(exists((root / "link").string()));
  EXPECT_FALSE(exists((root / "dangling").string()));
  EXPECT_FALSE(exists((root / "missing").string()));
}

// The path is the SHELL script's output, then the host PATH, then fixed extra folders and two
// folders under home. The profile comes from set_tool_profile, and the environment and sandbox
// program come from the host.
TEST_F(ToolEnvRunTest, ToolEnvOfAFolder) {
  fs::create_directories(dir_.path() / "home");
  // printf without a newline, so the entry reads exactly "/login".
  auto shell = write_script(dir_, "shell", "#!/bin/bash\nprintf /login\n");
  ExecHost host;
  host.env = {{"PATH", "/usr/bin:/bin"}, {"SHELL", shell.string()}};
  host.home = (dir_.path() / "home").string();
  host.sandbox = true;
  host.sandbox_program = "/sandbox/program";
  auto state = std::make_shared<ExecState>(host);
  state->set_tool_profile("(tool)");

  auto env = run_on(io_, tool_env(state, dir_.path().string()));
  const std::string home = host.home;
  EXPECT_EQ(env.path, "/login:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + home +
                          "/.local/bin:" + home + "/.local/share/mise/shims");
  EXPECT_EQ(env.sandbox.state, ToolSandbox::State::Profile);
  EXPECT_EQ(env.sandbox.profile, "(tool)");
  EXPECT_EQ(env.env, host.env);
  EXPECT_EQ(env.platform, PlatformKind::Posix);
  EXPECT_EQ(env.sandbox_program, "/sandbox/program");

  // Without a path, lookups fall back to the host PATH while the profile is kept.
  auto without = tool_env_without_path(*state);
  EXPECT_EQ(without.path, "");
  EXPECT_EQ(without.search_path(), "/usr/bin:/bin");
  EXPECT_EQ(without.sandbox.state, ToolSandbox::State::Profile);
}

}  // namespace
}  // namespace skw
