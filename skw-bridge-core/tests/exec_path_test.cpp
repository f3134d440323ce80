/*
 * Tests search-path discovery. merge_search_path is checked as a pure function: entries from the
 * version manager come first, then the login shell's output, the base PATH and a fixed tail under
 * the home directory, with duplicates and relative entries removed. The fixture writes scripts
 * that stand in for the login shell and mise and log their arguments, directory and environment,
 * so the tests can see how exec_path runs each probe. They also check that the result is cached
 * per ExecState, shared by concurrent callers, and that mise goes through the sandbox program only
 * when a tool profile is set.
 */
#include "skw-bridge-core/src/exec_path.h"

#include "skw-bridge-core/tests/proc_test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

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

TEST(MergeSearchPath, OrdersDeduplicatesAndDropsRelativeEntries) {
  struct Case {
    const char* name;
    std::string login;
    std::string base;
    std::string home;
    std::optional<std::string> manager;
    std::string expected;
  };
  // The four entries always appended at the end; with home "/h" two of them sit under /h.
  const std::string fixed = "/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/h/.local/share/mise/shims";
  // Worked cases: in "manager lines split at colons", the spaces before "/m/1" are trimmed, "rel"
  // is dropped, and the login "/a" is already present, giving "/m/1:/a:/m/2". In "inner spaces
  // kept", " /c" keeps its inner leading space and is dropped as relative. With an empty home the
  // two home entries become relative and vanish.
  const Case cases[] = {
      {"login then base", "/a:/b", "/b:/c", "/h", std::nullopt, "/a:/b:/c:" + fixed},
      {"manager first", "/a:/b", "/b:/c", "/h", "/m/1\n/m/2", "/m/1:/m/2:/a:/b:/c:" + fixed},
      {"manager lines split at colons", "/a", "", "/h", "  /m/1:/a\n\nrel:/m/2\n", "/m/1:/a:/m/2:" + fixed},
      {"empty manager output", "/a", "", "/h", "", "/a:" + fixed},
      {"relative and empty entries dropped", "bin::/a", ":bin:./x:/c", "/h", std::nullopt, "/a:/c:" + fixed},
      {"login output trimmed", " \t/a:/b\n", "", "/h", std::nullopt, "/a:/b:" + fixed},
      {"trim removes U+00A0 and U+FEFF", "\xC2\xA0/a\xEF\xBB\xBF", "", "/h", std::nullopt, "/a:" + fixed},
      {"inner spaces kept", "/a b: /c", "", "/h", std::nullopt, "/a b:" + fixed},
      {"fixed entries not repeated", "/usr/local/bin:/h/.local/bin", "/opt/homebrew/bin", "/h", std::nullopt,
       "/usr/local/bin:/h/.local/bin:/opt/homebrew/bin:/h/.local/share/mise/shims"},
      {"home with trailing slash", "", "", "/h/", std::nullopt, fixed},
      {"no login output", "", "/usr/bin:/bin", "/h", std::nullopt, "/usr/bin:/bin:" + fixed},
      {"empty home gives relative entries", "", "", "", std::nullopt, "/opt/homebrew/bin:/usr/local/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Converts to a string_view that points into the case, which outlives the call.
    std::optional<std::string_view> manager;
    if (c.manager) manager = *c.manager;
    EXPECT_EQ(merge_search_path(c.login, c.base, c.home, manager), c.expected);
  }
}

// The environment a fake program wrote with /usr/bin/env, without the variables bash adds itself.
std::map<std::string, std::string> env_file(const fs::path& path) {
  // Each line is split at its first '=', so values that contain '=' stay whole.
  std::map<std::string, std::string> env;
  for (const auto& line : split(read_text(path), '\n')) {
    auto eq = line.find('=');
    env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* own : {"PWD", "OLDPWD", "SHLVL", "_"}) env.erase(own);
  return env;
}

// Each test gets a fresh temporary tree. mise-bin is not created here; fake_mise creates it when
// it writes the script, so mise is only found when a test puts that directory on the PATH.
class ExecPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() / "home";
    project_ = dir_.path() / "project";
    mise_dir_ = dir_.path() / "mise-bin";
    fs::create_directories(home_);
    fs::create_directories(project_);
  }

  // A program that logs one line per call, its arguments (NUL-separated), directory and
  // environment under `name`, prints `output` and exits with `code`.
  std::string fake_body(const std::string& name, const std::string& output, int code = 0) {
    // .calls is appended to, so its line count is the number of runs. args, pwd and env are
    // overwritten and show only the last run. output is placed inside single quotes and must not
    // contain one.
    auto log = (dir_.path() / name).string();
    return "#!/bin/bash\n"
           "echo call >> '" +
           log +
           ".calls'\n"
           "printf '%s\\0' \"$@\" > '" +
           log +
           ".args'\n"
           "pwd > '" +
           log +
           ".pwd'\n"
           "/usr/bin/env > '" +
           log +
           ".env'\n"
           "printf '%s' '" +
           output +
           "'\n"
           "exit " +
           std::to_string(code) + "\n";
  }
  fs::path fake_shell(const std::string& output, int code = 0) {
    // Always writes to the same "shell" path, so calling it again replaces the script that
    // existing snapshots already name.
    return write_script(dir_, "shell", fake_body("shell", output, code));
  }
  void fake_mise(const std::string& output) {
    write_script(dir_, "mise-bin/mise", fake_body("mise", output));
  }
  // Records its arguments, then runs the program after "-p PROFILE".
  std::string fake_sandbox() {
    auto log = (dir_.path() / "sandbox.args").string();
    // Appends with >>, so every run through the sandbox adds its arguments to one log. shift 2
    // drops "-p" and the profile text before running the rest.
    return write_script(dir_, "sandbox",
                        "#!/bin/bash\nprintf '%s\\0' \"$@\" >> '" + log + "'\nshift 2\nexec \"$@\"\n")
        .string();
  }
  std::vector<std::string> args_of(const std::string& name) {
    return split(read_text(dir_.path() / name), '\0');
  }
  std::size_t calls_of(const std::string& name) {
    return split(read_text(dir_.path() / (name + ".calls")), '\n').size();
  }

  // The sandbox is off unless a test turns it on, so probes run directly.
  ExecHost host(EnvPairs env) {
    ExecHost host;
    host.env = std::move(env);
    host.home = home_.string();
    host.sandbox = false;
    return host;
  }
  EnvPairs snapshot(const std::string& shell, std::optional<std::string> path = "/usr/bin:bin:/bin") {
    // FOO is not a kept name and never reaches a probe. The default PATH's relative "bin" shows up
    // as dropped, because the probes see "/usr/bin:/bin". Passing nullopt leaves PATH out
    // entirely.
    EnvPairs env = {{"HOME", home_.string()},      {"SHELL", shell},      {"FOO", "bar"},
                    {"XDG_CONFIG_HOME", "/x/cfg"}, {"LC_ALL", "C.UTF-8"}, {"MISE_DATA_DIR", "/x/mise"}};
    if (path) env.emplace_back("PATH", *path);
    return env;
  }
  std::string fixed() const {
    // The same fixed tail as in merge_search_path, built with this test's home.
    return "/opt/homebrew/bin:/usr/local/bin:" + home_.string() + "/.local/bin:" + home_.string() +
           "/.local/share/mise/shims";
  }
  std::string discover(const std::shared_ptr<ExecState>& state, std::optional<std::string> cwd) {
    // Runs the exec_path coroutine to completion on io_ and returns its string.
    return run_on(io_, exec_path(state, std::move(cwd)));
  }

  asio::io_context io_;  // outlives the exec states of each test
  testing::TempDir dir_;
  fs::path home_;
  fs::path project_;
  fs::path mise_dir_;
};

TEST_F(ExecPathTest, LearnsFromTheLoginShellAndMise) {
  // The login output is trimmed and "relative" is dropped. Because mise_dir_ is on the merged
  // PATH, mise is found and its lines "/m/1", "/m/2:/m/3" and a blank are prepended as three
  // entries.
  auto shell = fake_shell("  /login/bin:" + mise_dir_.string() + ":relative\n");
  fake_mise("/m/1\n/m/2:/m/3\n\n");
  auto state = std::make_shared<ExecState>(host(snapshot(shell.string())));

  std::string merged = "/login/bin:" + mise_dir_.string() + ":/usr/bin:/bin:" + fixed();
  EXPECT_EQ(discover(state, project_.string()), "/m/1:/m/2:/m/3:" + merged);

  // The shell is asked for PATH through -lc and runs in the home directory.
  EXPECT_EQ(args_of("shell.args"), (std::vector<std::string>{"-lc", "echo -n \"$PATH\""}));
  EXPECT_EQ(read_text(dir_.path() / "shell.pwd"), home_.string() + "\n");
  // The login probe gets the reduced environment plus the tool variables, and its PATH is the
  // snapshot's with relative entries removed.
  const std::map<std::string, std::string> probe_env = {
      {"HOME", home_.string()},  {"LC_ALL", "C.UTF-8"},     {"MISE_DATA_DIR", "/x/mise"},
      {"PATH", "/usr/bin:/bin"}, {"SHELL", shell.string()}, {"XDG_CONFIG_HOME", "/x/cfg"},
  };
  EXPECT_EQ(env_file(dir_.path() / "shell.env"), probe_env);

  EXPECT_EQ(args_of("mise.args"), (std::vector<std::string>{"bin-paths"}));
  EXPECT_EQ(read_text(dir_.path() / "mise.pwd"), project_.string() + "\n");
  // mise runs in the given working directory, and its PATH is the merge of the login output, the
  // base PATH and the fixed tail.
  auto mise_env = probe_env;
  mise_env["PATH"] = merged;
  EXPECT_EQ(env_file(dir_.path() / "mise.env"), mise_env);
}

TEST_F(ExecPathTest, ManagerRunsInTheHomeDirectoryWithoutAWorkingDirectory) {
  // With no working directory passed, mise falls back to the home directory.
  auto shell = fake_shell(mise_dir_.string());
  fake_mise("/m");
  auto state = std::make_shared<ExecState>(host(snapshot(shell.string())));
  EXPECT_EQ(discover(state, std::nullopt), "/m:" + mise_dir_.string() + ":/usr/bin:/bin:" + fixed());
  EXPECT_EQ(read_text(dir_.path() / "mise.pwd"), home_.string() + "\n");
}

TEST_F(ExecPathTest, FirstResultIsCachedForEveryLaterCall) {
  auto shell = fake_shell("/first");
  auto state = std::make_shared<ExecState>(host(snapshot(shell.string())));
  std::string first = discover(state, project_.string());
  EXPECT_EQ(first, "/first:/usr/bin:/bin:" + fixed());

  // Replacing the script after the first discovery changes nothing for this state. The shell ran
  // once, and only a new ExecState runs the new script.
  fake_shell("/second");
  EXPECT_EQ(discover(state, home_.string()), first);
  EXPECT_EQ(discover(state, std::nullopt), first);
  EXPECT_EQ(calls_of("shell"), 1u);

  auto other = std::make_shared<ExecState>(host(snapshot(shell.string())));
  EXPECT_EQ(discover(other, std::nullopt), "/second:/usr/bin:/bin:" + fixed());
}

TEST_F(ExecPathTest, ConcurrentCallsShareOneDiscovery) {
  auto shell = fake_shell("/only");
  auto state = std::make_shared<ExecState>(host(snapshot(shell.string())));
  auto both = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    using namespace asio::experimental::awaitable_operators;
    // Both discoveries are awaited together and must share one shell run and one result.
    auto [a, b] = co_await (exec_path(state, project_.string()) && exec_path(state, home_.string()));
    co_return std::pair{a, b};
  };
  auto [a, b] = run_on(io_, both(), 2);
  EXPECT_EQ(a, "/only:/usr/bin:/bin:" + fixed());
  EXPECT_EQ(b, a);
  EXPECT_EQ(calls_of("shell"), 1u);
}

TEST_F(ExecPathTest, FailedProbesAreIgnored) {
  struct Case {
    const char* name;
    std::string shell;
    std::optional<std::string> path;
    std::string expected;
  };
  // The failing shell prints a path before exiting 1, so an identical result proves that its
  // output was discarded.
  auto failing = fake_shell("/from-failing-shell", 1).string();
  auto broken_mise = write_script(dir_, "broken/mise", "#!/bin/bash\nprintf /from-broken-mise\nexit 2\n");
  // In the third case the login shell is missing and the snapshot PATH is the broken directory.
  // mise is found there, but its exit status 2 discards its output, leaving only that PATH and the
  // fixed tail.
  const Case cases[] = {
      {"missing login shell", "/nonexistent/shell", "/usr/bin:/bin", "/usr/bin:/bin:" + fixed()},
      {"login shell exits 1", failing, "/usr/bin:/bin", "/usr/bin:/bin:" + fixed()},
      {"mise exits 2", "/nonexistent/shell", broken_mise.parent_path().string(),
       broken_mise.parent_path().string() + ":" + fixed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<ExecState>(host(snapshot(c.shell, c.path)));
    EXPECT_EQ(discover(state, std::nullopt), c.expected);
  }
}

TEST_F(ExecPathTest, SnapshotWithoutPathProbesWithTheSystemPath) {
  auto shell = fake_shell("/login");
  auto state = std::make_shared<ExecState>(host(snapshot(shell.string(), std::nullopt)));
  // Without a snapshot PATH, the base contributes nothing to the merge, while the login probe
  // still runs with "/usr/bin:/bin".
  EXPECT_EQ(discover(state, std::nullopt), "/login:" + fixed());
  EXPECT_EQ(env_file(dir_.path() / "shell.env").at("PATH"), "/usr/bin:/bin");
}

TEST_F(ExecPathTest, ManagerRunsUnderTheToolProfile) {
  auto shell = fake_shell(mise_dir_.string());
  fake_mise("/m");
  auto exec_host = host(snapshot(shell.string()));
  exec_host.sandbox = true;
  exec_host.sandbox_program = fake_sandbox();
  auto state = std::make_shared<ExecState>(exec_host);
  state->set_tool_profile("(version 1)\n(allow default)\n");
  state->set_exec_profile("exec profile is not used here");

  // The sandbox program receives the tool profile text after -p and the bare name "mise", not a
  // full path. The exec profile never appears.
  EXPECT_EQ(discover(state, project_.string()), "/m:" + mise_dir_.string() + ":/usr/bin:/bin:" + fixed());
  // The login shell runs outside the sandbox; only mise runs under it.
  EXPECT_EQ(args_of("sandbox.args"),
            (std::vector<std::string>{"-p", "(version 1)\n(allow default)\n", "mise", "bin-paths"}));
  EXPECT_EQ(args_of("shell.args"), (std::vector<std::string>{"-lc", "echo -n \"$PATH\""}));
}

TEST_F(ExecPathTest, ManagerIsSkippedWhenTheToolProfileIsMissing) {
  auto shell = fake_shell(mise_dir_.string());
  fake_mise("/m");
  auto exec_host = host(snapshot(shell.string()));
  exec_host.sandbox = true;
  exec_host.sandbox_program = fake_sandbox();
  auto state = std::make_shared<ExecState>(exec_host);

  // With the sandbox on and no tool profile, mise and the sandbox program never run, while the
  // login and base entries are still merged.
  EXPECT_EQ(discover(state, project_.string()), mise_dir_.string() + ":/usr/bin:/bin:" + fixed());
  EXPECT_FALSE(fs::exists(dir_.path() / "mise.calls"));
  EXPECT_FALSE(fs::exists(dir_.path() / "sandbox.args"));
}

}  // namespace
}  // namespace skw
