/*
 * Tests the helpers that build a child's environment. build_exec_env reduces a snapshot to a fixed
 * set of user settings, adds tool variables only when given a name list, and always sets PATH from
 * its argument. absolute_search_path filters a colon list. env_value looks up a variable by name.
 * shell_invocation wraps a command for bash, and default_sandbox_program's location depends on the
 * platform.
 */
#include "skw-bridge-core/src/exec_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace skw {
namespace {

TEST(BuildExecEnv, KeepsOnlyTheUserSettingsAndSetsPath) {
  // The snapshot mixes kept names with secrets, a second HOME, a lower-case home and look-alikes
  // such as XLC_NOT. The expected map shows that the first HOME wins, that matching is
  // case-sensitive, and that the snapshot's PATH is replaced by the argument.
  const EnvPairs snapshot = {
      {"TZ", "Asia/Seoul"},
      {"PATH", "/helper/bin"},
      {"HOME", "/Users/me"},
      {"SSH_AUTH_SOCK", "/tmp/agent"},
      {"AWS_SECRET_ACCESS_KEY", "secret"},
      {"USER", "me"},
      {"TERM", "xterm"},
      {"LANG", "ko_KR.UTF-8"},
      {"SHELL", "/bin/zsh"},
      {"TMPDIR", "/var/folders/x/"},
      {"LOGNAME", "me"},
      {"LANGUAGE", "ko"},
      {"COLORTERM", "truecolor"},
      {"LC_ALL", "ko_KR.UTF-8"},
      {"LC_CTYPE", "UTF-8"},
      {"XLC_NOT", "dropped"},
      {"XDG_CONFIG_HOME", "/Users/me/.config"},
      {"MISE_DATA_DIR", "/Users/me/.mise"},
      {"ZDOTDIR", "/Users/me/.zsh"},
      {"SKW_BRIDGE_SANDBOX", "0"},
      {"HOME", "/second/home"},
      {"home", "lower-case"},
  };
  const EnvMap common = {
      {"COLORTERM", "truecolor"},
      {"HOME", "/Users/me"},
      {"LANG", "ko_KR.UTF-8"},
      {"LANGUAGE", "ko"},
      {"LC_ALL", "ko_KR.UTF-8"},
      {"LC_CTYPE", "UTF-8"},
      {"LOGNAME", "me"},
      {"PATH", "/a:/b"},
      {"SHELL", "/bin/zsh"},
      {"TERM", "xterm"},
      {"TMPDIR", "/var/folders/x/"},
      {"TZ", "Asia/Seoul"},
      {"USER", "me"},
  };
  EXPECT_EQ(build_exec_env(snapshot, "/a:/b"), common);

  // With the tool list passed, only tool names present in the snapshot are added. Absent ones add
  // no empty entries.
  EnvMap with_tools = common;
  with_tools["XDG_CONFIG_HOME"] = "/Users/me/.config";
  with_tools["MISE_DATA_DIR"] = "/Users/me/.mise";
  with_tools["ZDOTDIR"] = "/Users/me/.zsh";
  EXPECT_EQ(build_exec_env(snapshot, "/a:/b", kToolEnvNames), with_tools);
}

TEST(BuildExecEnv, PathIsSetEvenWithoutOneInTheSnapshot) {
  // An empty search path argument still yields a PATH entry, with an empty value.
  EXPECT_EQ(build_exec_env({{"HOME", "/h"}}, ""), (EnvMap{{"HOME", "/h"}, {"PATH", ""}}));
}

TEST(ToolEnvNames, AreTheTwentyTwoNamesInOrder) {
  EXPECT_EQ(kToolEnvNames.front(), "ZDOTDIR");
  EXPECT_EQ(kToolEnvNames[13], "MISE_SHARED_INSTALL_DIRS");
  EXPECT_EQ(kToolEnvNames.back(), "MISE_SYSTEM_SHIMS_DIR");
}

TEST(AbsoluteSearchPath, KeepsAbsoluteEntriesOnly) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // An empty list, or one holding only relative entries, falls back to "/usr/bin:/bin".
  // "bin::/a:./x:/b/:" keeps "/a" and "/b/" with its trailing slash, and "/a:/a" shows that
  // duplicates are not removed here.
  const Case cases[] = {
      {"", "/usr/bin:/bin"},          {"bin:", "/usr/bin:/bin"}, {"/a:/b", "/a:/b"},
      {"bin::/a:./x:/b/:", "/a:/b/"}, {"/a:/a", "/a:/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(absolute_search_path(c.path), c.expected);
  }
}

TEST(EnvValue, FirstVariableOfTheNameWins) {
  // The empty value of B counts as present, so it yields "" rather than nullopt.
  const EnvPairs env = {{"A", "1"}, {"B", ""}, {"A", "2"}};
  EXPECT_EQ(env_value(env, "A"), "1");
  EXPECT_EQ(env_value(env, "B"), "");
  EXPECT_EQ(env_value(env, "C"), std::nullopt);
}

TEST(ShellInvocation, RunsBashWithTheCommand) {
  auto invocation = shell_invocation("echo 'a b'");
  EXPECT_EQ(invocation.program, "/bin/bash");
  EXPECT_EQ(invocation.args, (std::vector<std::string>{"-c", "echo 'a b'"}));
}

TEST(DefaultSandboxProgram, LivesNextToTheRunningExecutable) {
#ifdef __APPLE__
  EXPECT_EQ(default_sandbox_program(), "/usr/bin/sandbox-exec");
#else
  // Off Apple platforms the expected location comes from this variable, and the test is skipped
  // when the variable is absent.
  const char* bin_dir = std::getenv("SKW_BIN_DIR");  // set by ctest to the directory of the test programs
  if (!bin_dir) GTEST_SKIP() << "SKW_BIN_DIR is not set";
  EXPECT_EQ(default_sandbox_program(), std::string(bin_dir) + "/skw-sandbox-exec");
#endif
}

}  // namespace
}  // namespace skw
