/*
 * Tests the sandbox preparation in three layers. First come pure helpers that pick tool folders
 * from environment variables, decide which paths a read scope reaches, and resolve tool inputs
 * through symbolic links. Next, the generated profiles run for real through the skw-sandbox-exec
 * binary against a temporary home that holds secrets, a git repository and a loopback listener.
 * Last comes the asynchronous preparation on an io_context with a blocking pool and a file-system
 * gate. Fixtures build their directory trees in SetUp, and run_program spawns each child with
 * piped output that the tests compare exactly. store_sandbox_setup is checked against a fake state
 * that offers the same setters as the real one.
 */
#include "skw-bridge-core/src/sandbox.h"

#include "skw-bridge-core/src/exec.h"
#include "skw-bridge-core/src/sandbox_prep.h"
#include "skw-bridge-core/src/timed_fs.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace skw {
namespace {

namespace fs = std::filesystem;

TEST(Sandbox, MiseEnvDirsFollowTheVariableTable) {
  // The pairs mix a duplicated XDG_CONFIG_HOME, an empty value, a relative value, an unrelated
  // variable and a colon list with an empty and a relative member.
  const EnvPairs env = {
      {"MISE_DATA_DIR", "/m/data/"},
      {"XDG_CONFIG_HOME", "/x/cfg/"},
      {"ZDOTDIR", "/z"},
      {"MISE_SHARED_INSTALL_DIRS", "/s1::rel:/s2/../s3"},
      {"XDG_CONFIG_HOME", "rel"},
      {"XDG_CACHE_HOME", ""},
      {"MISE_CONFIG_DIR", "/c//d"},
      {"OTHER_DIR", "/o"},
      {"XDG_DATA_HOME", "/x/a:/x/b"},
  };
  // The expected order is fixed and does not follow the order of the pairs. "/x/cfg/" is joined as
  // "/x/cfg/mise" and the later "rel" adds nothing. XDG_DATA_HOME is not split, giving
  // "/x/a:/x/b/mise". MISE_DATA_DIR keeps its trailing slash, and "/c//d" collapses to "/c/d". Of
  // "/s1::rel:/s2/../s3", only "/s1" and the normalised "/s3" survive. ZDOTDIR, OTHER_DIR and the
  // empty XDG_CACHE_HOME contribute nothing.
  EXPECT_EQ(mise_env_dirs(env),
            (std::vector<std::string>{"/x/cfg/mise", "/x/a:/x/b/mise", "/m/data/", "/c/d", "/s1", "/s3"}));
  EXPECT_TRUE(mise_env_dirs({}).empty());
}

TEST(Sandbox, Reachable) {
  // The home is /h, with three granted folders and one granted file.
  const ReadScope scope{"/h", {"/h/.nvm", "/h/p", "/h/.ssh/keys"}, {"/h/.gitconfig"}};
  struct Case {
    const char* path;
    bool reachable;
  } cases[] = {
      {"/etc/passwd", true},      {"/hh/x", true},
      {"/h/.nvm/bin/node", true}, {"/h/p", true},
      {"/h/p/../p/src", true},    {"/h/.gitconfig", true},
      {"/h/.gitconfig/", true},   {"/h/.gitconfig/x", false},
      {"/h/other", false},        {"/h", false},
      {"/h/.ssh/keys/id", false}, {"/h/.npmrc", false},
      {"/h/.config/gh/x", false}, {"/h/p/.aws/config", true},
      {"/h/Documents/x", false},
  };
  // Paths outside /h are reachable, and "/hh/x" counts as outside. /h itself and ungranted home
  // paths are not reachable. "/h/p/../p/src" is normalised into /h/p. The file grant covers
  // "/h/.gitconfig/" but not anything below it. "/h/.ssh/keys/id" stays unreachable even though
  // its folder is listed, while ".aws" inside the granted /h/p is reachable.
  for (const auto& c : cases) EXPECT_EQ(reachable(scope, c.path), c.reachable) << c.path;
}

TEST(Sandbox, ToolReadScopeListsToolReadsThenReopenedFolders) {
  ReadInputs inputs;
  inputs.dirs = {"/h/.mise-data", "/opt/x"};
  inputs.files = {"/h/.gitignore"};
  inputs.extra = "/h/top";
  // The folder /h/top/app sits below the top folder given as extra, and its git directory is
  // /h/top/.git.
  const auto scope = tool_read_scope("/h/top/app", GitPaths{"/h/top/.git", ""}, "/h", inputs);
  EXPECT_EQ(scope.home, "/h");
  // The count is exact, so any added or dropped entry fails here before the position checks. The
  // last four entries are expected to be /h/.mise-data, the folder, its git directory and the
  // extra top folder, in that order.
  ASSERT_EQ(scope.dirs.size(), 43u + 12u + 1u + 3u);
  EXPECT_EQ(scope.dirs[0], "/h/.gitconfig");
  EXPECT_EQ(scope.dirs[43], "/h/top/mise.toml");
  EXPECT_EQ(std::vector<std::string>(scope.dirs.end() - 4, scope.dirs.end()),
            (std::vector<std::string>{"/h/.mise-data", "/h/top/app", "/h/top/.git", "/h/top"}));
  EXPECT_EQ(scope.files, std::vector<std::string>{"/h/.gitignore"});
  // Reaching the README depends on /h/top being in the scope; a sibling folder under the home
  // stays hidden.
  EXPECT_TRUE(reachable(scope, "/h/top/README.md"));
  EXPECT_FALSE(reachable(scope, "/h/elsewhere/README.md"));
}

// A home directory reached through a symbolic link, with tool folders some of which are links.
class ToolInputs : public ::testing::Test {
 protected:
  // Builds base/home with proj inside it, reached also through base/homelink. Tool folders link to
  // targets inside and outside the home, and one file link points to a global ignore file.
  void SetUp() override {
    base = dir.path().string();
    home = base + "/home";
    raw_home = base + "/homelink";
    root = home + "/proj";
    for (const char* d : {"home/proj/real-tools", "home/.local/share/mise", "home/.cache", "opt/nvm",
                          "opt/cached", "home/.xdg/mise"}) {
      fs::create_directories(dir.path() / d);
    }
    fs::create_directory_symlink(home, raw_home);
    fs::create_directory_symlink(base + "/opt/nvm", home + "/.nvm");       // tool home, outside the folder
    // The target is relative, so it resolves from ~/.cache to base/opt/cached.
    fs::create_directory_symlink("../opt/cached", home + "/.cache/mise");  // tool home in a writable cache
    fs::create_directory_symlink(root + "/real-tools", root + "/tools-link");  // inside the folder
    fs::create_directory_symlink(base + "/opt/nvm", home + "/nvm-link");
    dir.write("home/.gitignore_global", "*.o\n");
    fs::create_symlink(home + "/.gitignore_global", home + "/ignore-link");
  }

  skw::testing::TempDir dir;
  std::string base, home, raw_home, root;
};

TEST_F(ToolInputs, AreMovedToTheCanonicalHomeAndTheirLinksFollowedWhereSafe) {
  ReadInputs inputs;
  // Every input path is spelled through the linked home except base/opt/cached, which already lies
  // outside it.
  inputs.dirs = {raw_home + "/.local/share/mise", raw_home + "/nvm-link", raw_home + "/proj/tools-link",
                 raw_home + "/missing",           base + "/opt/cached",   raw_home};
  inputs.files = {raw_home + "/ignore-link", home + "/no-such-file"};
  inputs.extra = "/anything";
  const auto resolved = resolve_tool_inputs(root, std::nullopt, raw_home, home, inputs, system_link_fs());
  // Each input maps to one result or is dropped. The share folder moves to the canonical home, and
  // nvm-link is followed to opt/nvm. tools-link, inside the folder, and the missing path are
  // dropped. opt/cached is kept and raw_home becomes home. The trailing opt/nvm is not among the
  // inputs; it is the target of the ~/.nvm link.
  EXPECT_EQ(resolved.dirs, (std::vector<std::string>{home + "/.local/share/mise", base + "/opt/nvm",
                                                     base + "/opt/cached", home, base + "/opt/nvm"}));
  // The file link is replaced by its target, and the file that does not exist is dropped.
  EXPECT_EQ(resolved.files, std::vector<std::string>{home + "/.gitignore_global"});
  EXPECT_EQ(resolved.extra, "/anything");
}

TEST_F(ToolInputs, SandboxProfilesNeedACanonicalHome) {
  // A home path that does not exist yields no profiles at all; the linked home is accepted and
  // then spelled canonically in every profile.
  EXPECT_EQ(sandbox_profiles(root, std::nullopt, {}, base + "/no-home", {}, system_link_fs()), std::nullopt);
  const auto profiles = sandbox_profiles(root, std::nullopt, {}, raw_home, {}, system_link_fs());
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->exec, build_sandbox_profile_with(root, std::nullopt, {}, home, false, {}));
  // The link target of ~/.nvm lies outside the home directory, where reading is not restricted anyway.
  EXPECT_EQ(profiles->tool, build_sandbox_profile_with(root, std::nullopt, {}, home, true, {}));
  EXPECT_EQ(profiles->scope.home, home);
  EXPECT_EQ(profiles->scope.dirs.back(), root);
}

// Runs a program and collects its outputs and exit status.
struct RunResult {
  std::string out;
  std::string err;
  int code = -1;
};

// Runs args[0] by its exact path, since posix_spawn does not search PATH. The child gets stdin
// from /dev/null, starts in cwd and sees only env. Stdout and stderr are returned separately, and
// code stays -1 unless the child exited normally.
RunResult run_program(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env) {
  int out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, while dup2 onto 1 and 2 gives it
  // descriptors without that flag.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The strings are copied because posix_spawn takes non-const char pointers.
  std::vector<std::string> arg_store = args, env_store = env;
  std::vector<char*> argv, envp;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent must drop its write ends so that each pipe reports end of file once the child, the
  // only remaining writer, has exited.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  RunResult run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Both pipes are drained together so a child that fills one pipe cannot block while the parent
  // waits on the other. The loop ends when both have reached end of file or a read error.
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so a closed pipe is still read once, returning 0, and
      // then retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // The spawn result is checked only after draining; if spawning failed, both pipes were already
  // at end of file.
  EXPECT_EQ(spawned, 0);
  int status = 0;
  // Death by a signal or a failed wait leaves code at -1.
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

std::string sandbox_exec_binary() {
  const char* dir = std::getenv("SKW_BIN_DIR");
  // SKW_BIN_DIR wins when set and non-empty; otherwise the helper binary is expected next to the
  // running test executable.
  const fs::path bin = dir && *dir ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path();
  return (bin / "skw-sandbox-exec").string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A home directory with private folders, secrets and tool settings, and a connected folder in it
// that is a git repository, all outside the temporary folders (which the profiles open for writing).
class SandboxProfileRun : public ::testing::Test {
 protected:
  // Writing home/proj/README.md creates the folder that git init then uses as its working
  // directory. The setup is built without a git config listing.
  void SetUp() override {
    home = dir.path().string() + "/home";
    root = home + "/proj";
    outside = dir.path().string() + "/outside";
    dir.write("home/.ssh/id_ed25519", "KEY\n");
    dir.write("home/.npmrc", "TOKEN\n");
    dir.write("home/notes.txt", "plain\n");
    dir.write("home/.gitconfig", "[user]\n\tname = Sandboxed\n\temail = s@example.com\n");
    dir.write("home/Documents/private.txt", "private\n");
    dir.write("home/proj/README.md", "readme\n");
    fs::create_directories(home + "/.cache");
    fs::create_directories(outside);
    // git runs unsandboxed with the same environment the sandboxed runs use.
    ASSERT_EQ(run_program({"/usr/bin/git", "init", "-q", root}, root, environment()).code, 0);
    host.env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
    host.home = home;
    host.sandbox = true;
    setup = build_sandbox_setup(root, host, GitRepo{{root + "/.git", root + "/.git"}, std::nullopt},
                                std::nullopt);
    ASSERT_TRUE(setup.profiles);
  }

  std::vector<std::string> environment() const {
    // OUT hands the out-of-sandbox folder to the scripts, and GIT_CONFIG_NOSYSTEM keeps git from
    // reading the system-wide config.
    return {"HOME=" + home, "PATH=/usr/bin:/bin", "OUT=" + outside, "GIT_CONFIG_NOSYSTEM=1", "LANG=C"};
  }

  RunResult sandboxed(const std::string& profile, const std::string& script) const {
    return run_program({sandbox_exec_binary(), "-p", profile, "/bin/bash", "-c", script}, root,
                       environment());
  }

  skw::testing::TempDir dir = skw::testing::TempDir::outside_temp_roots();
  std::string home, root, outside;
  SandboxPrepHost host;
  SandboxSetup setup;
};

TEST_F(SandboxProfileRun, GeneratedProfilesAreAcceptedBySandboxExec) {
  // The two paths model a linked worktree: its own git directory, then the main repository's
  // common one.
  const GitPaths linked{"/Users/u/main/.git/worktrees/app", "/Users/u/main/.git"};
  ReadInputs inputs;
  inputs.dirs = {"/Users/u/.local/share/mise"};
  inputs.files = {"/Users/u/.gitignore_global"};
  inputs.extra = "/Users/u/src/app";
  std::vector<std::string> profiles = {setup.profiles->exec, setup.profiles->tool};
  for (bool strict : {false, true}) {
    profiles.push_back(build_sandbox_profile_with("/Users/u/src/app/web", linked, {linked, {"/x/.git", ""}},
                                                  "/Users/u", strict, inputs));
    // The folder name contains a quote, a backslash, a space and parentheses, so its escaping
    // inside the profile text gets exercised.
    profiles.push_back(build_sandbox_profile_with(
        "/srv/we\"ird\\dir (1)", std::nullopt, {{"/srv/we\"ird\\dir (1)/.git", ""}}, "/Users/u", strict, {}));
  }
  for (const auto& profile : profiles) {
    // /bin/true exiting 0 with empty stderr means sandbox-exec parsed the profile; the /Users
    // paths need not exist.
    const auto r = run_program({sandbox_exec_binary(), "-p", profile, "/bin/true"}, root, environment());
    EXPECT_EQ(r.code, 0) << profile;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SandboxProfileRun, ExecProfileConfinesWritesAndHidesSecretsAndPrivateFolders) {
  // Each step prints a marker on success or on refusal, so the output records every permission
  // decision in order.
  const auto r = sandboxed(setup.profiles->exec,
                           "echo in > inside.txt && echo inside-ok; "
                           "echo out > \"$OUT/f\" 2>/dev/null || echo outside-refused; "
                           "echo n >> \"$HOME/notes.txt\" 2>/dev/null || echo home-write-refused; "
                           "echo c > \"$HOME/.cache/c\" && echo cache-ok; "
                           "cat \"$HOME/.ssh/id_ed25519\" 2>/dev/null || echo ssh-hidden; "
                           "cat \"$HOME/Documents/private.txt\" 2>/dev/null || echo documents-hidden; "
                           "cat \"$HOME/notes.txt\" \"$HOME/.npmrc\"");
  // The exec profile lets notes.txt and .npmrc be read but hides .ssh and Documents, and writes
  // succeed only inside the folder and ~/.cache.
  EXPECT_EQ(r.out,
            "inside-ok\noutside-refused\nhome-write-refused\ncache-ok\nssh-hidden\ndocuments-"
            "hidden\nplain\nTOKEN\n");
  EXPECT_EQ(r.code, 0);
  // The file contents confirm that the refused writes never reached the disk.
  EXPECT_EQ(read_file(root + "/inside.txt"), "in\n");
  EXPECT_FALSE(fs::exists(outside + "/f"));
  EXPECT_EQ(read_file(home + "/notes.txt"), "plain\n");
  EXPECT_EQ(read_file(home + "/.ssh/id_ed25519"), "KEY\n");
}

TEST_F(SandboxProfileRun, ToolProfileHidesTheHomeDirectoryButToolSettingsAndTheFolder) {
  // The printf brackets turn an unreadable .npmrc into a visible "[]" line, since cat's error is
  // discarded.
  const auto r = sandboxed(setup.profiles->tool,
                           "cat README.md; echo t > tool.txt && echo inside-ok; "
                           "echo out > \"$OUT/f\" 2>/dev/null || echo outside-refused; "
                           "cat \"$HOME/.ssh/id_ed25519\" 2>/dev/null || echo ssh-hidden; "
                           "printf '[%s]\\n' \"$(cat \"$HOME/.npmrc\" 2>/dev/null)\"; "
                           "cat \"$HOME/notes.txt\" 2>/dev/null || echo home-hidden; "
                           "git config --global user.name");
  // The last line shows that git still reads the user name from ~/.gitconfig under the tool
  // profile.
  EXPECT_EQ(r.out, "readme\ninside-ok\noutside-refused\nssh-hidden\n[]\nhome-hidden\nSandboxed\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(root + "/tool.txt"), "t\n");
}

TEST_F(SandboxProfileRun, OnlyTheExecProfileMayOpenTcpConnections) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // bash's /dev/tcp opens the connection. The listener never accepts, but connections still
  // complete through its backlog of 8.
  const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(address.sin_port)) +
                             " 2>/dev/null && echo connected";
  const auto tool = sandboxed(setup.profiles->tool, script);
  EXPECT_EQ(tool.out, "");
  // A refused connection prints nothing, and the script's status becomes 1 from the failed
  // redirection.
  EXPECT_EQ(tool.code, 1);
  const auto exec = sandboxed(setup.profiles->exec, script);
  EXPECT_EQ(exec.out, "connected\n");
  EXPECT_EQ(exec.code, 0);
  ::close(listener);
}

TEST_F(SandboxProfileRun, GitHooksAndConfigAreProtectedWhileCommitsWork) {
  const std::string config_before = read_file(root + "/.git/config");
  const auto r = sandboxed(setup.profiles->exec,
                           "echo evil > .git/hooks/pre-commit 2>/dev/null || echo hook-refused; "
                           "echo '[core]' >> .git/config 2>/dev/null || echo config-refused; "
                           "git config core.hooksPath /x 2>/dev/null || echo git-config-refused; "
                           "echo data > f.txt && git add f.txt && git commit -q -m first && echo committed; "
                           "git log --format=%s; git status --porcelain");
  // README.md stays untracked because only f.txt was added, so status lists it after the commit.
  EXPECT_EQ(r.out, "hook-refused\nconfig-refused\ngit-config-refused\ncommitted\nfirst\n?? README.md\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(fs::exists(root + "/.git/hooks/pre-commit"));
  EXPECT_EQ(read_file(root + "/.git/config"), config_before);
}

TEST_F(SandboxProfileRun, SetupComposesDetectionEnvironmentAndGitConfigReads) {
  fs::create_directories(home + "/.local/share/mise-data");
  dir.write("home/inc.gitconfig", "");
  host.env.emplace_back("MISE_DATA_DIR", home + "/.local/share/mise-data");
  host.env.emplace_back("MISE_CACHE_DIR", home + "/Documents/mise");  // a private folder: not granted
  // The listing uses the format of git config --list --show-origin -z: each entry is
  // "file:<path>", NUL, then key, newline, value, NUL. ~/.gitconfig appears twice, and its
  // include.path refers to ~/inc.gitconfig.
  const std::string listing = "file:" + home + "/.gitconfig" + std::string(1, '\0') +
                              "include.path\n~/inc.gitconfig" + std::string(1, '\0') + "file:" + home +
                              "/.gitconfig" + std::string(1, '\0') + "user.name\nSandboxed" +
                              std::string(1, '\0');
  const GitPaths repo{root + "/.git", root + "/.git"};
  // The second field of GitRepo becomes the extra read folder home/top.
  const auto with_top = build_sandbox_setup(root, host, GitRepo{repo, home + "/top"}, listing);
  EXPECT_EQ(with_top.git_paths, repo);
  EXPECT_EQ(with_top.protected_dirs, std::vector<GitPaths>{repo});
  ASSERT_TRUE(with_top.profiles);
  ReadInputs expected;
  expected.dirs = {home + "/.local/share/mise-data"};
  // The include target is granted with ~ expanded, and ~/.gitconfig appears once although it is
  // listed twice.
  expected.files = {home + "/.gitconfig", home + "/inc.gitconfig"};
  expected.extra = home + "/top";
  EXPECT_EQ(with_top.profiles->tool, build_sandbox_profile_with(root, repo, {repo}, home, true, expected));
  EXPECT_EQ(with_top.profiles->exec, build_sandbox_profile_with(root, repo, {repo}, home, false, expected));
  EXPECT_EQ(with_top.profiles->scope, tool_read_scope(root, repo, home, expected));

  host.sandbox = false;
  // With the sandbox off and no repository passed, no git paths are kept and no profiles are
  // built.
  const auto off = build_sandbox_setup(root, host, std::nullopt, listing);
  EXPECT_EQ(off.git_paths, std::nullopt);
  EXPECT_EQ(off.protected_dirs, std::vector<GitPaths>{repo});  // the folder's own .git
  EXPECT_EQ(off.profiles, std::nullopt);

  host.sandbox = true;
  host.home = home + "/missing";
  // A missing home still protects the .git directory but yields no profiles.
  const auto no_home = build_sandbox_setup(root, host, std::nullopt, std::nullopt);
  EXPECT_EQ(no_home.protected_dirs, std::vector<GitPaths>{repo});
  EXPECT_EQ(no_home.profiles, std::nullopt);
}

// The sandbox values of an exec state, as the preparation stores them.
struct FakeExecState {
  // Every field starts with an "old" value so each test can see that a store replaced it,
  // including replacing it with nothing.
  std::vector<GitPaths> protected_dirs{{"/old/.git", ""}};
  std::optional<GitPaths> git_paths = GitPaths{"/old/.git", ""};
  std::optional<std::string> exec_profile = "old exec", tool_profile = "old tool";
  std::optional<ReadScope> read_scope = ReadScope{"/old", {}, {}};
  void set_protected_git_dirs(std::vector<GitPaths> v) { protected_dirs = std::move(v); }
  void set_git_paths(std::optional<GitPaths> v) { git_paths = std::move(v); }
  void set_exec_profile(std::optional<std::string> v) { exec_profile = std::move(v); }
  void set_tool_profile(std::optional<std::string> v) { tool_profile = std::move(v); }
  void set_read_scope(std::optional<ReadScope> v) { read_scope = std::move(v); }
};

TEST(Sandbox, StoringAPreparationReplacesEverySandboxValue) {
  const GitPaths repo{"/r/.git", ""};
  const ReadScope scope{"/h", {"/h/.nvm"}, {}};
  FakeExecState state;
  store_sandbox_setup(state, SandboxSetup{{repo}, repo, Profiles{"exec", "tool", scope}});
  EXPECT_EQ(state.protected_dirs, std::vector<GitPaths>{repo});
  EXPECT_EQ(state.git_paths, repo);
  EXPECT_EQ(state.exec_profile, "exec");
  EXPECT_EQ(state.tool_profile, "tool");
  EXPECT_EQ(state.read_scope, scope);

  // The profiles being absent clears all three profile values but keeps the git values.
  store_sandbox_setup(state, SandboxSetup{{repo}, repo, std::nullopt});  // sandbox off
  EXPECT_EQ(state.protected_dirs, std::vector<GitPaths>{repo});
  EXPECT_EQ(state.exec_profile, std::nullopt);
  EXPECT_EQ(state.tool_profile, std::nullopt);
  EXPECT_EQ(state.read_scope, std::nullopt);

  FakeExecState failed;
  // A failed preparation clears every value, leaving even the protected directories empty.
  store_sandbox_setup(failed, tl::unexpected(std::string("샌드박스 준비 시간 초과")));
  EXPECT_TRUE(failed.protected_dirs.empty());
  EXPECT_EQ(failed.git_paths, std::nullopt);
  EXPECT_EQ(failed.exec_profile, std::nullopt);
  EXPECT_EQ(failed.tool_profile, std::nullopt);
  EXPECT_EQ(failed.read_scope, std::nullopt);
}

// An event loop, a blocking pool and a gate on it. The pool's jobs finish before the loop goes away.
struct GateRig {
  // The gate limits the pool to the given number of concurrent file operations, each capped at
  // timeout_ms.
  GateRig(std::size_t permits, std::uint64_t timeout_ms) : gate(pool, permits, timeout_ms) {}
  // The destructor body runs before members are destroyed, so pool jobs finish while io and gate
  // still exist; a failure to stop within 20 s fails the test.
  ~GateRig() { EXPECT_TRUE(pool.shutdown(std::chrono::seconds(20))); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // restart is needed because an earlier run left io stopped, and run then keeps going until
    // every spawned coroutine has finished.
    io.restart();
    io.run();
    if constexpr (std::is_void_v<T>) {
      // get rethrows any exception the coroutine ended with.
      future.get();
    } else {
      return future.get();
    }
  }

  boost::asio::io_context io;
  async::BlockingPool pool;
  const FsGate gate;
};

TEST_F(SandboxProfileRun, PreparationDetectsTheRepositoryAndBuildsBothProfiles) {
  GateRig rig(4, 15000);
  // Detection here runs real git and file access through the gate, unlike the fixture's setup.
  const auto prepared = rig.run(prepare_sandbox(root, host, rig.gate));
  ASSERT_TRUE(prepared) << prepared.error();
  const GitPaths repo{root + "/.git", root + "/.git"};
  EXPECT_EQ(prepared->git_paths, repo);
  EXPECT_EQ(prepared->protected_dirs, std::vector<GitPaths>{repo});
  ASSERT_TRUE(prepared->profiles);
  // The exec profile matches the fixture's, which was built without a config listing.
  EXPECT_EQ(prepared->profiles->exec, setup.profiles->exec);
  // git reads the user's ~/.gitconfig, so the tool profile grants that one file.
  ReadInputs expected;
  expected.files = {home + "/.gitconfig"};
  EXPECT_EQ(prepared->profiles->tool, build_sandbox_profile_with(root, repo, {repo}, home, true, expected));
}

TEST_F(SandboxProfileRun, ExecPreparationReplacesTheExecStateValues) {
  GateRig rig(4, 15000);
  const GitPaths repo{root + "/.git", root + "/.git"};
  // The same preparation runs with the sandbox on and then off; git detection is expected in both
  // cases.
  for (bool sandbox : {true, false}) {
    SCOPED_TRACE(sandbox);
    ExecHost exec_host;
    exec_host.env = host.env;
    exec_host.home = home;
    exec_host.sandbox = sandbox;
    auto state = std::make_shared<ExecState>(std::move(exec_host));
    // Stale values make it visible whether the preparation overwrote or cleared them.
    state->set_exec_profile("stale");
    state->set_tool_profile("stale");
    rig.run(prepare_exec_sandbox(state, root, rig.gate));
    EXPECT_EQ(state->git_paths(), repo);
    EXPECT_EQ(state->protected_git_dirs(), std::vector<GitPaths>{repo});
    if (sandbox) {
      EXPECT_EQ(state->exec_profile(), setup.profiles->exec);
      EXPECT_EQ(state->tool_sandbox().state, ToolSandbox::State::Profile);
      ASSERT_TRUE(state->tool_reach());
      EXPECT_TRUE(reachable(*state->tool_reach(), root + "/README.md"));
      EXPECT_FALSE(reachable(*state->tool_reach(), home + "/notes.txt"));
    } else {
      EXPECT_EQ(state->exec_profile(), std::nullopt);
      EXPECT_EQ(state->tool_profile(), std::nullopt);
      EXPECT_EQ(state->tool_sandbox().state, ToolSandbox::State::Off);
      EXPECT_EQ(state->read_scope(), std::nullopt);
    }
  }
}

TEST_F(SandboxProfileRun, PreparationThatTimesOutAnswersTheTimeoutText) {
  GateRig rig(1, 300);
  const FsGate& gate = rig.gate;
  std::promise<void> release;
  // A shared future is copyable into the blocker's lambda, which waits on it inside the pool job.
  auto released = release.get_future().share();
  // An operation that holds the gate's only permit until the preparation has given up (its own run
  // is abandoned by the same time limit, but it keeps the permit until it ends).
  auto blocker = boost::asio::co_spawn(rig.io, gate.run("blocker", [released] { released.wait(); }),
                                       boost::asio::use_future);
  // The preparation needs the same single permit, so it cannot start before the 300 ms limit
  // passes. rig.run returns only after the blocker coroutine has also ended.
  const auto result = rig.run(prepare_sandbox(root, host, gate));
  // Releasing the job before the rig is destroyed lets the pool's shutdown complete instead of
  // waiting out its 20 s.
  release.set_value();  // the rig waits for the blocker's operation to end
  // Both expected texts show the 300 ms limit as (0s).
  EXPECT_EQ(blocker.get().error(),
            "blocker 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "샌드박스 준비 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)");
}

}  // namespace
}  // namespace skw
