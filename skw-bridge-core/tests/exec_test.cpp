/*
 * Tests the exec layer. It checks exec_stop_notice's text, how exec_result turns each ProcOutput
 * ending into BridgeResult JSON, and that refused carries exit code 126. It also covers
 * ExecState's approval bookkeeping and its sandbox settings, and runs run_approved_exec end to
 * end. The end-to-end fixture writes a login shell script and a mise script so that PATH discovery
 * gives a known result, which lets the tests check the child's directory, environment, time limit,
 * output cap, NUL handling and sandbox arguments.
 */
#include "skw-bridge-core/src/exec.h"

#include "skw-bridge-core/tests/proc_test_support.h"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <map>
#include <string>
#include <vector>

namespace skw {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::read_text;
using testing::run_on;
using testing::split;
using testing::write_script;

// The exact texts expected in results; time_notice builds the time notice for any number of
// seconds.
const std::string kTimeNotice120 =
    "[명령이 시간 제한(120초)을 넘어 중단됐습니다 — 끝나지 않거나 오래 걸리는 명령은 범위를 줄이거나 나눠서 "
    "실행하세요]";
const std::string kCapNotice =
    "[출력이 상한(1MB)을 넘어 중단됐습니다 — head·grep 등으로 출력을 줄여 다시 실행하세요]";
const std::string kSandboxRefusal =
    "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
    "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";

std::string time_notice(const std::string& seconds) {
  return "[명령이 시간 제한(" + seconds +
         "초)을 넘어 중단됐습니다 — 끝나지 않거나 오래 걸리는 명령은 범위를 줄이거나 나눠서 실행하세요]";
}

// Expected JSON strings list keys alphabetically, so they depend on the serializer's key order.
std::string json_of(const BridgeResult& result) { return boost::json::serialize(result.to_json()); }

TEST(ExecStopNotice, NamesTheLimitInWholeSecondsRoundedUp) {
  // Milliseconds are rounded up to whole seconds with a minimum of one: 0 and 1000 give 1, 1001
  // and 1500 give 2. UINT64_MAX gives 18446744073709552, its exact ceiling divided by 1000, so the
  // rounding does not overflow. The cap notice ignores the limit.
  EXPECT_EQ(exec_stop_notice(false, 120000), kTimeNotice120);
  EXPECT_EQ(exec_stop_notice(false, 1), time_notice("1"));
  EXPECT_EQ(exec_stop_notice(false, 0), time_notice("1"));
  EXPECT_EQ(exec_stop_notice(false, 1000), time_notice("1"));
  EXPECT_EQ(exec_stop_notice(false, 1001), time_notice("2"));
  EXPECT_EQ(exec_stop_notice(false, 1500), time_notice("2"));
  EXPECT_EQ(exec_stop_notice(false, UINT64_MAX), time_notice("18446744073709552"));
  EXPECT_EQ(exec_stop_notice(true, 120000), kCapNotice);
  EXPECT_EQ(exec_stop_notice(true, 1), kCapNotice);
}

TEST(ExecResult, MapsEveryEndOfARun) {
  struct Case {
    const char* name;
    ProcOutput output;
    std::string json;
  };
  const std::string notice_json =
      "[명령이 시간 제한(2초)을 넘어 중단됐습니다 — 끝나지 않거나 오래 걸리는 명령은 "
      "범위를 줄이거나 나눠서 실행하세요]";
  // With a 2000 ms limit the notice says 2 seconds. TimedOut carrying a code means the child had
  // already exited, so it maps like Exited. Without a code, exitCode becomes 1 and the notice is
  // appended, after a line feed only when stderr is non-empty and does not already end with one.
  // NoStatus and NotStarted both give 1, and NotStarted's own code is ignored.
  const Case cases[] = {
      {"exited", {"o", "e", proc_end::Exited{3}}, R"({"exitCode":3,"ok":true,"stderr":"e","stdout":"o"})"},
      {"exited 0", {"", "", proc_end::Exited{0}}, R"({"exitCode":0,"ok":true,"stderr":"","stdout":""})"},
      {"time limit after the child exited",
       {"o", "e", proc_end::TimedOut{5}},
       R"({"exitCode":5,"ok":true,"stderr":"e","stdout":"o"})"},
      {"time limit, stderr without line feed",
       {"o", "partial", proc_end::TimedOut{}},
       R"({"exitCode":1,"ok":true,"stderr":"partial\n)" + notice_json + R"(","stdout":"o","timedOut":true})"},
      {"time limit, stderr ending with line feed",
       {"", "line\n", proc_end::TimedOut{}},
       R"({"exitCode":1,"ok":true,"stderr":"line\n)" + notice_json + R"(","stdout":"","timedOut":true})"},
      {"time limit, empty stderr",
       {"", "", proc_end::TimedOut{}},
       R"({"exitCode":1,"ok":true,"stderr":")" + notice_json + R"(","stdout":"","timedOut":true})"},
      {"output cap",
       {"yyy", "err", proc_end::CapExceeded{}},
       R"({"exitCode":1,"ok":true,"stderr":"err\n)" + kCapNotice + R"(","stdout":"yyy","truncated":true})"},
      {"no exit status",
       {"o", "e", proc_end::NoStatus{}},
       R"({"exitCode":1,"ok":true,"stderr":"e","stdout":"o"})"},
      {"not started",
       {"", "", proc_end::NotStarted{2}},
       R"({"exitCode":1,"ok":true,"stderr":"","stdout":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_of(exec_result(c.output, 2000)), c.json);
  }
}

TEST(Refused, CarriesExitCode126) {
  EXPECT_EQ(json_of(refused("실행할 명령이 없습니다")),
            R"({"error":"실행할 명령이 없습니다","exitCode":126,"ok":false})");
}

TEST(ExecState, ApprovedTasksCallTheChangedCallback) {
  // Every approve, every revoke that removes something and every clear call the callback once.
  // Revoking an unknown task does not. Without a callback, changed() does nothing and approvals
  // still work.
  int changes = 0;
  ExecHost host;
  host.changed = [&] { ++changes; };
  ExecState state(host);
  EXPECT_EQ(state.approved_count(), 0u);
  EXPECT_FALSE(state.task_approved("t1"));

  state.approve_task("t1");
  state.approve_task("t2");
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(state.task_approved("t1"));
  EXPECT_EQ(state.approved_count(), 2u);

  state.revoke("unknown");
  EXPECT_EQ(changes, 2);
  state.revoke("t1");
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(state.task_approved("t1"));

  state.clear_approved();
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(state.approved_count(), 0u);
  state.changed();
  EXPECT_EQ(changes, 5);

  ExecState without_callback{ExecHost{}};
  without_callback.approve_task("t");
  without_callback.changed();
  EXPECT_TRUE(without_callback.task_approved("t"));
}

TEST(ExecState, ToolSandboxAndReachFollowTheSandboxSwitch) {
  ExecHost host;
  host.sandbox = true;
  // With the sandbox on, the tool sandbox is Missing until a tool profile is set and then Profile.
  // tool_reach appears once a read scope is set and takes its dirs from the scope's second field.
  ExecState on(host);
  EXPECT_EQ(on.exec_profile(), std::nullopt);
  EXPECT_EQ(on.protected_git_dirs().size(), 0u);
  EXPECT_EQ(on.tool_sandbox().state, ToolSandbox::State::Missing);
  EXPECT_EQ(on.tool_reach(), std::nullopt);

  on.set_tool_profile("(version 1)");
  on.set_read_scope(ReadScope{"/h", {"/h/.nvm"}, {"/h/.gitconfig"}});
  on.set_git_paths(GitPaths{"/r/.git", ""});
  on.set_protected_git_dirs({GitPaths{"/r/.git", ""}, GitPaths{"/r", "/r"}});
  EXPECT_EQ(on.tool_sandbox().state, ToolSandbox::State::Profile);
  EXPECT_EQ(on.tool_sandbox().profile, "(version 1)");
  ASSERT_TRUE(on.tool_reach());
  EXPECT_EQ(on.tool_reach()->dirs, std::vector<std::string>{"/h/.nvm"});
  EXPECT_EQ(on.git_paths(), (GitPaths{"/r/.git", ""}));
  EXPECT_EQ(on.protected_git_dirs().size(), 2u);

  host.sandbox = false;
  // With the sandbox off, the state reports Off and no reach even though a profile and a scope
  // were set.
  ExecState off(host);
  off.set_tool_profile("(version 1)");
  off.set_read_scope(ReadScope{"/h", {}, {}});
  EXPECT_EQ(off.tool_sandbox().state, ToolSandbox::State::Off);
  EXPECT_EQ(off.tool_reach(), std::nullopt);
}

class RunExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mise in tools logs its directory and prints /from-mise. The login shell prints /login plus
    // the tools directory, so discovery finds mise there, and path_ is the PATH the child must
    // receive.
    root_ = dir_.path() / "root";
    base_ = root_ / "sub";
    home_ = dir_.path() / "home";
    fs::create_directories(base_);
    fs::create_directories(home_);
    auto mise_pwd = (dir_.path() / "mise.pwd").string();
    write_script(dir_, "tools/mise", "#!/bin/bash\npwd > '" + mise_pwd + "'\nprintf /from-mise\n");
    login_ = write_script(dir_, "shell",
                          "#!/bin/bash\nprintf '/login:" + (dir_.path() / "tools").string() + "'\n");
    path_ = "/from-mise:/login:" + (dir_.path() / "tools").string() +
            ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + home_.string() +
            "/.local/bin:" + home_.string() + "/.local/share/mise/shims";
  }

  ExecHost host(bool sandbox = false, std::uint64_t limit_ms = 20000) {
    ExecHost host;
    // Secrets, FOO, tool variables and the sandbox switch are included so the tests can show they
    // never reach the command.
    host.env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home_.string()},
        {"SHELL", login_.string()},
        {"TERM", "dumb"},
        {"LC_ALL", "C.UTF-8"},
        {"FOO", "bar"},
        {"XDG_CONFIG_HOME", "/x"},
        {"MISE_DATA_DIR", "/m"},
        {"ZDOTDIR", "/z"},
        {"SKW_BRIDGE_SANDBOX", "0"},
        {"AWS_SECRET_ACCESS_KEY", "secret"},
    };
    host.home = home_.string();
    host.sandbox = sandbox;
    host.exec_timeout_ms = limit_ms;
    return host;
  }
  BridgeResult exec(const std::shared_ptr<ExecState>& state, std::string command) {
    // The root drives PATH discovery, while the command runs in base.
    return run_on(io_, run_approved_exec(state, root_.string(), base_.string(), std::move(command)));
  }
  BridgeResult exec(std::string command, std::uint64_t limit_ms = 20000) {
    return exec(std::make_shared<ExecState>(host(false, limit_ms)), std::move(command));
  }
  std::string fake_sandbox() {
    auto log = (dir_.path() / "sandbox.args").string();
    return write_script(dir_, "sandbox",
                        "#!/bin/bash\nprintf '%s\\0' \"$@\" > '" + log + "'\nshift 2\nexec \"$@\"\n")
        .string();
  }

  asio::io_context io_;
  testing::TempDir dir_;
  fs::path root_;
  fs::path base_;
  fs::path home_;
  fs::path login_;
  std::string path_;
};

TEST_F(RunExecTest, ExitCodesAndOutput) {
  struct Case {
    const char* command;
    std::string json;
  };
  // kill -9 ends bash by a signal, with no exit status, which is reported as exit code 1.
  const Case cases[] = {
      {"exit 3", R"({"exitCode":3,"ok":true,"stderr":"","stdout":""})"},
      {"kill -9 $$", R"({"exitCode":1,"ok":true,"stderr":"","stdout":""})"},
      {"echo out; echo err >&2", R"({"exitCode":0,"ok":true,"stderr":"err\n","stdout":"out\n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(json_of(exec(c.command)), c.json);
  }
}

TEST_F(RunExecTest, RunsInTheBaseDirectoryAndDiscoversFromTheRoot) {
  auto result = exec("pwd");
  EXPECT_EQ(result.stdout_text, base_.string() + "\n");
  EXPECT_EQ(read_text(dir_.path() / "mise.pwd"), root_.string() + "\n");
}

TEST_F(RunExecTest, ChildGetsTheReducedEnvironmentOnly) {
  // Only the kept user settings and the discovered PATH reach the command. The tool variables
  // given to the probes are left out here.
  auto result = exec("exec /usr/bin/env");
  std::map<std::string, std::string> env;
  for (const auto& line : split(*result.stdout_text, '\n')) {
    auto eq = line.find('=');
    env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* own : {"PWD", "OLDPWD", "SHLVL", "_"}) env.erase(own);  // bash's own
  const std::map<std::string, std::string> expected = {
      {"HOME", home_.string()},   {"LC_ALL", "C.UTF-8"}, {"PATH", path_},
      {"SHELL", login_.string()}, {"TERM", "dumb"},
  };
  EXPECT_EQ(env, expected);
}

TEST_F(RunExecTest, TimeLimitStopsTheCommand) {
  // 300 ms is shown as 1 second. cat gets no end of input before the limit, so it is stopped by
  // the time limit as well.
  for (const char* command : {"sleep 30", "cat"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(json_of(exec(command, 300)), R"({"exitCode":1,"ok":true,"stderr":")" + time_notice("1") +
                                               R"(","stdout":"","timedOut":true})");
  }
  // Partial stdout is kept, and stderr without a final line feed gets one before the notice; 1200
  // ms rounds up to 2 seconds.
  EXPECT_EQ(json_of(exec("printf 'started'; echo -n 'half' >&2; sleep 30", 1200)),
            R"({"exitCode":1,"ok":true,"stderr":"half\n)" + time_notice("2") +
                R"(","stdout":"started","timedOut":true})");
}

TEST_F(RunExecTest, OutputCapOfOneMebibyte) {
  auto result = exec("yes");
  ASSERT_TRUE(result.stdout_text);
  std::string expected;
  while (expected.size() < 1048576) expected += "y\n";
  EXPECT_EQ(*result.stdout_text, expected);
  EXPECT_EQ(result.stderr_text, kCapNotice);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.truncated, true);
  EXPECT_EQ(result.timed_out, std::nullopt);
  EXPECT_TRUE(result.ok);
}

TEST_F(RunExecTest, CommandThatCannotStart) {
  auto state = std::make_shared<ExecState>(host());
  // A working directory that does not exist prevents the start and gives exit code 1, empty output
  // and no flags.
  auto result = run_on(io_, run_approved_exec(state, root_.string(), (root_ / "gone").string(), "true"));
  EXPECT_EQ(json_of(result), R"({"exitCode":1,"ok":true,"stderr":"","stdout":""})");
}

TEST_F(RunExecTest, NulInTheCommandNamesItsArgument) {
  // The NUL error names the command's index among the program arguments: "-c" and the command make
  // it args[1], while under the sandbox "-p", the profile, "/bin/bash" and "-c" come first, making
  // it args[4].
  const std::string command("echo a\0b", 8);
  EXPECT_EQ(
      json_of(exec(command)),
      R"({"error":"The argument 'args[1]' must be a string without null bytes. Received 'echo a\\x00b'","ok":false})");

  auto sandboxed = host(true);
  sandboxed.sandbox_program = fake_sandbox();
  auto state = std::make_shared<ExecState>(sandboxed);
  state->set_exec_profile("(version 1)");
  EXPECT_EQ(
      json_of(exec(state, command)),
      R"({"error":"The argument 'args[4]' must be a string without null bytes. Received 'echo a\\x00b'","ok":false})");
}

TEST_F(RunExecTest, SandboxWithoutProfileRefuses) {
  auto state = std::make_shared<ExecState>(host(true));
  // A tool profile does not replace the exec profile, so the run is refused with 126 and no
  // output.
  state->set_tool_profile("tool profile does not count");
  auto result = exec(state, "echo hi");
  EXPECT_EQ(result.error, kSandboxRefusal);
  EXPECT_EQ(result.exit_code, 126);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.stdout_text, std::nullopt);
}

TEST_F(RunExecTest, SandboxRunsBashUnderTheExecProfile) {
  auto sandboxed = host(true);
  sandboxed.sandbox_program = fake_sandbox();
  auto state = std::make_shared<ExecState>(sandboxed);
  state->set_exec_profile("(version 1)\n(allow default)\n");
  // The command's own exit code 2 passes through the sandbox program unchanged.
  EXPECT_EQ(json_of(exec(state, "echo hi; exit 2")),
            R"({"exitCode":2,"ok":true,"stderr":"","stdout":"hi\n"})");
  EXPECT_EQ(split(read_text(dir_.path() / "sandbox.args"), '\0'),
            (std::vector<std::string>{"-p", "(version 1)\n(allow default)\n", "/bin/bash", "-c",
                                      "echo hi; exit 2"}));
}

}  // namespace
}  // namespace skw
