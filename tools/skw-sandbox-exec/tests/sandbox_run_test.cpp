// Runs the real skw-sandbox-exec (and so the real bwrap and /bin/bash) on small profiles.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Runs the built skw-sandbox-exec as a child process and checks what the program it starts can
// see, write and reach. spawn starts the binary with stdin from /dev/null, stdout and stderr on
// pipes and an environment merged from environ and extra_env. finish drains both pipes until EOF
// and only then reaps the child, and run and run_bash chain the two. Each test writes a profile
// beginning with kHead, runs a bash script under it and compares exact stdout, stderr, exit status
// and the files left on disk. strict_profile builds a full profile from the folder tables, and the
// process-group test calls spawn and finish separately so it can act while the child runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Looks beside the running test executable, found through /proc/self/exe, unless SKW_BIN_DIR is
// set and non-empty, so by default the binary must sit in the same folder as this test.
std::string binary() {
  const char* dir = std::getenv("SKW_BIN_DIR");
  const fs::path base = dir && *dir ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path();
  return (base / "skw-sandbox-exec").string();
}

// Wraps a path in double quotes and puts a backslash before each backslash and double quote, the
// escapes the profile parser decodes; for example the folder name home "q" is written as "home
// \"q\"".
std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Reads the whole file in binary mode so contents compare byte for byte; a file that cannot be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Holds the child's pid and the parent's read ends of its stdout and stderr pipes; finish closes
// both ends and reaps the pid, so each Spawned goes to finish once.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// An unset cwd keeps the test's own working folder. Each extra_env entry is NAME=value and
// replaces an inherited variable of the same name. new_group makes the child leader of a new
// process group.
struct RunOptions {
  std::optional<fs::path> cwd;
  std::vector<std::string> extra_env;
  bool new_group = false;
};

// Starts `skw-sandbox-exec args...` with stdout and stderr as pipes and stdin from /dev/null.
Spawned spawn(const std::vector<std::string>& args, const RunOptions& options = {}) {
  // Both pipes are close-on-exec, so the child gets only the dup2 copies on fds 1 and 2 and no
  // stray pipe ends.
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A glibc file action that is not part of POSIX: the child changes folder before exec, so
  // skw-sandbox-exec itself starts in cwd.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 means a new group whose id is the child's own pid, which lets the kill test
  // signal the whole group with -child.pid.
  if (options.new_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // Copies the inherited environment minus the names that extra_env overrides. name keeps its '=',
  // so an extra HOME=/x drops an inherited HOME=/root but keeps HOMEDIR=/y. An entry with no '='
  // gets an empty name, which every extra entry matches, so that entry is dropped whenever
  // extra_env is non-empty.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : options.extra_env) replaced = replaced || extra.starts_with(name);
    if (!replaced) env_store.push_back(entry);
  }
  // Overrides go last, and duplicate names within extra_env are all kept.
  env_store.insert(env_store.end(), options.extra_env.begin(), options.extra_env.end());
  // env and argv point into the strings of env_store and argv_store, which must stay alive until
  // posix_spawn has returned.
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  // argv[0] is the full binary path, and it is also the path posix_spawn executes, since
  // posix_spawn does no PATH search.
  std::vector<std::string> argv_store{binary()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned child;
  // Uses EXPECT rather than ASSERT because ASSERT only works in functions returning void; on
  // failure pid stays -1.
  EXPECT_EQ(::posix_spawn(&child.pid, argv[0], &actions, &attr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The parent has already closed its write ends, so these read ends reach EOF once the child and
  // every process sharing its stdout or stderr have closed them.
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads one byte at a time so nothing after the newline is taken from the pipe, which leaves the
// rest for finish. Returns the line without its newline, or whatever came before EOF or an error,
// possibly empty.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // raw wait status
  // Returns -1 when the child was ended by a signal; tests that expect a signal check status with
  // WIFSIGNALED instead.
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Polls both pipes until each reports EOF or an error, appending up to 4096 bytes per read, and
// calls waitpid only after that, so a child that fills a pipe is never left blocked on an unread
// buffer. Output from background processes still holding the pipes is waited for too.
RunResult finish(Spawned child) {
  RunResult result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as well because a pipe whose writers are gone may report POLLHUP
      // alone; the read then returns 0 and the pipe is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // A negative fd makes poll ignore this entry on later rounds.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  ::waitpid(child.pid, &result.status, 0);
  return result;
}

// Spawns and drains in one step; use spawn and finish separately to act while the child runs.
RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return finish(spawn(args, options));
}

RunResult run_bash(const std::string& profile, const std::string& script, const RunOptions& options = {}) {
  // The profile text is passed whole as the single -p argument, and the script goes through bash
  // -c after the program name.
  return run({"-p", profile, "/bin/bash", "-c", script}, options);
}

// Every profile needs (version 1) followed by (allow default) before its rules; the refusal test
// shows the message given otherwise.
const std::string kHead = "(version 1)\n(allow default)\n";

TEST(SandboxRun, BubblewrapWorksHere) {
  // Checks that bwrap can build this minimal read-only root on the host at all, so later failures
  // can be told apart from host limits.
  const int status = std::system("/usr/bin/bwrap --ro-bind / / --dev-bind /dev /dev --proc /proc true");
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(SandboxRun, WritesOnlyInsideTheAllowedFolder) {
  skw::testing::TempDir t;
  fs::create_directories(t.path() / "work");
  fs::create_directories(t.path() / "other");
  // Denies every write, then reopens only work; the later allow wins inside that folder.
  const auto profile =
      kHead + "(deny file-write*)\n(allow file-write* (subpath " + quoted(t.path() / "work") + "))\n";
  const auto r =
      run_bash(profile,
               "echo a > work/f && echo inside; echo b > other/f 2>/dev/null || echo outside-refused; "
               "mkdir work/sub && echo made",
               {.cwd = t.path()});
  EXPECT_EQ(r.out, "inside\noutside-refused\nmade\n");
  // Bash applies redirections left to right, so the failed > other/f is reported before
  // 2>/dev/null takes effect and the message reaches the real stderr; a denied write surfaces as a
  // read-only file system.
  EXPECT_EQ(r.err, "/bin/bash: line 1: other/f: Read-only file system\n");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(read_file(t.path() / "work/f"), "a\n");
  EXPECT_FALSE(fs::exists(t.path() / "other/f"));
}

TEST(SandboxRun, HidesPrivateFoldersAndCredentialFiles) {
  skw::testing::TempDir t;
  const auto home = t.path() / "home";
  t.write("home/.ssh/id_ed25519", "KEY\n");
  t.write("home/.npmrc", "//registry/:_authToken=T\n");
  t.write("home/notes.txt", "plain\n");
  // .ssh is read-denied but keeps its metadata, so test -d succeeds while ls -A lists nothing
  // (count 0) and cat fails. .npmrc is read-denied by its literal path, and its metadata is left
  // to (allow default), so it still exists but reads as empty, hence [] in the output.
  const auto profile = kHead + "(deny file-write*)\n(deny file-read* (subpath " + quoted(home / ".ssh") +
                       "))\n(allow file-read-metadata (subpath " + quoted(home / ".ssh") +
                       "))\n(deny file-read* (literal " + quoted(home / ".npmrc") + "))\n";
  const auto r =
      run_bash(profile,
               "cd \"$H\"; cat .ssh/id_ed25519 2>/dev/null || echo key-hidden; ls -A .ssh | wc -l; "
               "test -d .ssh && echo dir-visible; printf '[%s]\\n' \"$(cat .npmrc)\"; cat notes.txt; "
               "echo x > .ssh/new 2>/dev/null || echo no-write",
               {.extra_env = {"H=" + home.string()}});
  EXPECT_EQ(r.out, "key-hidden\n0\ndir-visible\n[]\nplain\nno-write\n");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(read_file(home / ".ssh/id_ed25519"), "KEY\n");
}

TEST(SandboxRun, GitHooksAndConfigStayReadOnlyWhileTheIndexIsWritable) {
  skw::testing::TempDir t;
  const auto repo = t.path() / "repo";
  fs::create_directories(repo);
  // git init runs outside the sandbox, so .git and its config exist before the profile applies.
  ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
  t.write("repo/f.txt", "content\n");
  const auto git = repo / ".git";
  const std::string config_before = read_file(git / "config");
  // Reopens .git for writing, then the final deny takes back hooks, config, commondir,
  // config.worktree and the .git entry itself. Coming after the allows, that deny wins for those
  // paths, while index and objects stay writable.
  const auto profile = kHead + "(deny file-write*)\n(allow file-write* (subpath " + quoted(repo) +
                       "))\n(allow file-write* (subpath " + quoted(git) + "))\n(deny file-write* (subpath " +
                       quoted(git / "hooks") + ") (literal " + quoted(git / "config") + ") (literal " +
                       quoted(git) + ") (literal " + quoted(git / "commondir") + ") (literal " +
                       quoted(git / "config.worktree") + "))\n";
  // HOME points at the temp folder so git finds no global config from the real home. git config is
  // refused because it must change .git/config, and mv is refused by the literal rule on .git.
  const auto r = run_bash(profile,
                          "echo evil > .git/hooks/pre-commit 2>/dev/null || echo hook-refused; "
                          "echo '[core]' >> .git/config 2>/dev/null || echo config-refused; "
                          "git -c user.name=x config user.email x@y 2>/dev/null || echo git-config-refused; "
                          "mv .git .git-moved 2>/dev/null || echo move-refused; "
                          "git add f.txt && echo added; git ls-files --stage | cut -f2",
                          {.cwd = repo, .extra_env = {"HOME=" + t.path().string()}});
  EXPECT_EQ(r.out, "hook-refused\nconfig-refused\ngit-config-refused\nmove-refused\nadded\nf.txt\n");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_FALSE(fs::exists(git / "hooks/pre-commit"));
  EXPECT_EQ(read_file(git / "config"), config_before);
  EXPECT_TRUE(fs::exists(git / "index"));
}

TEST(SandboxRun, NetworkDenialRefusesLoopbackConnections) {
  // Binds to loopback with port 0, so the kernel picks a free port that getsockname reads back.
  // The listener never accepts, since a completed connection can wait in the backlog.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Bash's /dev/tcp redirection opens a TCP connection. When the connect is refused, the
  // redirection fails, echo is skipped and the script ends with status 1.
  const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(address.sin_port)) +
                             " 2>/dev/null && echo connected";

  const auto denied = run_bash(kHead + "(deny network*)\n", script);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.exit_code(), 1);
  // The later (allow network*) overrides the earlier deny, so rule order decides.
  const auto allowed = run_bash(kHead + "(deny network*)\n(allow network*)\n", script);
  EXPECT_EQ(allowed.out, "connected\n");
  EXPECT_EQ(allowed.exit_code(), 0);
  ::close(listener);
}

TEST(SandboxRun, PassesExitStatusEnvironmentAndWorkingFolderThrough) {
  // A script that kills its own shell is expected to come back as a normal exit of 128 plus the
  // signal number, e.g. 143 for SIGTERM and 137 for SIGKILL, rather than as a signal status.
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"true", 0},
               {"exit 3", 3},
               {"exit 255", 255},
               {"kill -TERM $$", 128 + SIGTERM},
               {"kill -9 $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run_bash(kHead, c.script).exit_code(), c.code);
  }
  skw::testing::TempDir t;
  // Checks that the working folder, an extra variable with a space in its value, and stderr each
  // arrive unchanged and kept apart from stdout.
  const auto r = run_bash(kHead + "(deny file-write*)\n", "pwd; echo \"$SKW_PROBE\"; echo err >&2",
                          {.cwd = t.path(), .extra_env = {"SKW_PROBE=probe value"}});
  EXPECT_EQ(r.out, t.path().string() + "\nprobe value\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(SandboxRun, MacTemporaryFoldersMeanTheLocalOnes) {
  skw::testing::TempDir t;
  const auto tmpdir = t.path() / "T";
  fs::create_directories(tmpdir);
  const auto name = t.path().filename().string();
  // The /private/var/folders rule is expected to open this run's TMPDIR and /var/tmp but not
  // TMPDIR's parent. The /var/tmp file is named after the temp folder so runs do not collide, and
  // it is removed afterwards.
  const auto profile = kHead + "(deny file-write*)\n(allow file-write* (subpath \"/private/var/folders\"))\n";
  const auto r = run_bash(profile,
                          "echo a > \"$TMPDIR/in-tmpdir\" && echo tmpdir-ok; echo b > /var/tmp/" + name +
                              " && echo var-tmp-ok && rm /var/tmp/" + name +
                              "; echo c > \"$TMPDIR/../outside\" 2>/dev/null || echo outside-refused",
                          {.extra_env = {"TMPDIR=" + tmpdir.string()}});
  EXPECT_EQ(r.out, "tmpdir-ok\nvar-tmp-ok\noutside-refused\n");
  EXPECT_TRUE(fs::exists(tmpdir / "in-tmpdir"));

  // In the same way, /private/tmp opens /tmp.
  const auto alias =
      run_bash(kHead + "(deny file-write*)\n(allow file-write* (subpath \"/private/tmp\"))\n",
               "echo a > /tmp/" + name + "-alias && echo tmp-ok; rm -f /tmp/" + name + "-alias");
  EXPECT_EQ(alias.out, "tmp-ok\n");
}

TEST(SandboxRun, RefusalsUseTheSandboxExecCodesAndMessages) {
  skw::testing::TempDir t;
  t.write("secret/tool", "#!/bin/sh\necho ran\n");
  // owner_all replaces the mode with read, write and execute for the owner only, which makes the
  // script runnable.
  fs::permissions(t.path() / "secret/tool", fs::perms::owner_all);
  t.write("plain.txt", "not a program\n");
  // With the secret folder read-denied, the sandbox sees that folder but finds it empty.
  const auto hidden = kHead + "(deny file-read* (subpath " + quoted(t.path() / "secret") + "))\n";
  // Failures to start the program exit 71 with execvp's error text. Profile errors exit 65 and bad
  // usage exits 64, with nothing on stdout. A program inside a hidden folder fails as missing
  // rather than as denied.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"-p", kHead, "skw-no-such-program"},
       71,
       "sandbox-exec: execvp() of 'skw-no-such-program' failed: No such file or directory\n"},
      {{"-p", kHead, "/no/such/dir/prog"},
       71,
       "sandbox-exec: execvp() of '/no/such/dir/prog' failed: No such file or directory\n"},
      {{"-p", kHead, (t.path() / "plain.txt").string()},
       71,
       "sandbox-exec: execvp() of '" + (t.path() / "plain.txt").string() + "' failed: Permission denied\n"},
      {{"-p", hidden, (t.path() / "secret/tool").string()},
       71,
       "sandbox-exec: execvp() of '" + (t.path() / "secret/tool").string() +
           "' failed: No such file or directory\n"},
      {{"-p", kHead + "(deny process-exec)", "/bin/true"},
       65,
       "sandbox-exec: unsupported form: (deny process-exec)\n"},
      {{"-p", "(version 1)(deny default)", "/bin/true"},
       65,
       "sandbox-exec: the profile must contain (allow default) before its rules\n"},
      {{"-p", kHead}, 64, "sandbox-exec: usage: skw-sandbox-exec -p PROFILE PROGRAM [ARGS...]\n"},
      {{"-f", "x", "/bin/true"}, 64, "sandbox-exec: usage: skw-sandbox-exec -p PROFILE PROGRAM [ARGS...]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code(), c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A working folder inside a hidden one does not exist in the sandbox: refused rather than started
  // somewhere else. The hidden folder itself exists, empty.
  fs::create_directories(t.path() / "secret/sub");
  const auto inside = run_bash(hidden, "pwd", {.cwd = t.path() / "secret/sub"});
  EXPECT_EQ(inside.exit_code(), 71);
  EXPECT_EQ(inside.err, "sandbox-exec: chdir() to '" + (t.path() / "secret/sub").string() +
                            "' failed: No such file or directory\n");
  EXPECT_EQ(inside.out, "");
  const auto at = run_bash(hidden, "pwd; ls -A | wc -l", {.cwd = t.path() / "secret"});
  EXPECT_EQ(at.out, (t.path() / "secret").string() + "\n0\n");
  EXPECT_EQ(at.exit_code(), 0);

  // The same hidden program runs once its folder is readable.
  const auto ok = run({"-p", kHead, (t.path() / "secret/tool").string()});
  EXPECT_EQ(ok.out, "ran\n");
  EXPECT_EQ(ok.exit_code(), 0);
}

// The folder tables of the helper's profiles, as its generator writes them.
const std::vector<std::string> kCacheDirs{".npm", ".cache", "Library/Caches", ".cargo", ".gradle",
                                          ".m2",  ".yarn",  ".pnpm-store",    "go/pkg"};
const std::vector<std::string> kPrivateDirs{"Desktop",
                                            "Documents",
                                            "Downloads",
                                            "Pictures",
                                            "Music",
                                            "Movies",
                                            "Library/Mobile Documents",
                                            "Library/CloudStorage",
                                            "Library/Photos",
                                            "Library/Containers",
                                            "Library/Group Containers",
                                            "Library/Daemon Containers",
                                            "Library/Application Support/AddressBook",
                                            "Library/Calendars",
                                            "Library/Reminders"};
// strict_profile denies both contents and metadata for these, so they vanish from listings of the
// home.
const std::vector<std::string> kSecretDirs{".ssh",    ".aws",           ".gnupg",           ".kube",
                                           ".docker", ".config/gcloud", "Library/Keychains"};
const std::vector<std::string> kCredentialFiles{".npmrc",
                                                ".yarnrc.yml",
                                                ".netrc",
                                                ".git-credentials",
                                                ".config/git/credentials",
                                                ".config/gh",
                                                ".config/hub",
                                                ".config/glab-cli",
                                                ".pypirc",
                                                ".cargo/credentials",
                                                ".cargo/credentials.toml",
                                                ".gem/credentials",
                                                ".m2/settings.xml",
                                                ".gradle/gradle.properties",
                                                ".composer/auth.json",
                                                ".config/composer/auth.json",
                                                ".config/op",
                                                ".terraform.d",
                                                ".azure",
                                                ".vault-token",
                                                ".pgpass",
                                                ".my.cnf",
                                                ".boto",
                                                ".s3cfg"};
// These paths have read access reopened inside the otherwise hidden home. .cache/mise reopens one
// folder under .cache, whose other contents stay unreadable.
const std::vector<std::string> kToolHomes{".gitconfig",  ".config/git", ".config/mise",
                                          ".mise",       ".nvm",        ".local/share/mise",
                                          ".cache/mise", ".volta",      ".local/bin"};

// Joins one (subpath "home/entry") form per table entry with single spaces. File entries such as
// .npmrc also use subpath, which the strict test shows also covers the file itself.
std::string subpaths(const fs::path& home, const std::vector<std::string>& table) {
  std::string out;
  for (const auto& entry : table)
    out += (out.empty() ? "" : " ") + ("(subpath " + quoted(home / entry) + ")");
  return out;
}

// A strict profile in the generated shape: home hidden except tool folders, the folder and its git
// directory reopened, secrets and credentials hidden, no network, git metadata protected.
std::string strict_profile(const fs::path& home, const fs::path& root) {
  const auto git = root / ".git";
  return kHead + "(deny file-write*)\n(allow file-write* (subpath " + quoted(root) + "))\n" +
         "(allow file-write* (subpath " + quoted(git) + "))\n" +
         "(allow file-write* (subpath \"/private/tmp\") (subpath \"/private/var/folders\") (subpath "
         "\"/dev\"))\n" +
         "(allow file-write* " + subpaths(home, kCacheDirs) + ")\n" + "(deny file-read* " +
         subpaths(home, kPrivateDirs) + ")\n" + "(allow file-read-metadata " + subpaths(home, kPrivateDirs) +
         ")\n" + "(deny file-read* (subpath " + quoted(home) + "))\n" +
         "(allow file-read-metadata (subpath " + quoted(home) + "))\n" + "(allow file-read* " +
         subpaths(home, kToolHomes) + ")\n" + "(allow file-read* (subpath " + quoted(root) + ") (subpath " +
         quoted(git) + "))\n" + "(deny file-read* " + subpaths(home, kSecretDirs) + ")\n" +
         "(deny file-read* " + subpaths(home, kCredentialFiles) + ")\n" + "(deny file-read-metadata " +
         subpaths(home, kSecretDirs) + " " + subpaths(home, kCredentialFiles) + ")\n(deny network*)\n" +
         "(deny file-write* (subpath " + quoted(git / "hooks") + ") (literal " + quoted(git / "config") +
         ") (literal " + quoted(git) + ") (literal " + quoted(git / "commondir") + ") (literal " +
         quoted(git / "config.worktree") + "))\n";
}


TEST(SandboxRun, StrictProfileInTheGeneratedShape) {
  // Outside the temporary roots, which the profiles open for writing.
  auto t = skw::testing::TempDir::outside_temp_roots();
  // The home name holds a space and double quotes so quoted() escaping goes through the parser.
  // root sits under Documents, a private folder, and is reopened by name.
  const auto home = t.path() / "home \"q\"";
  const auto root = home / "Documents/proj";
  fs::create_directories(root);
  // Uses single quotes because the path contains double quotes and a space.
  ASSERT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
  t.write("home \"q\"/.gitconfig", "[user]\n\tname = Tester\n");
  t.write("home \"q\"/.ssh/id_rsa", "KEY\n");
  t.write("home \"q\"/.config/gh/hosts.yml", "token\n");
  t.write("home \"q\"/.npmrc", "token\n");
  t.write("home \"q\"/Documents/letter.txt", "private\n");
  t.write("home \"q\"/notes.txt", "private\n");
  t.write("home \"q\"/.npm/_cacache/index", "cache\n");
  t.write("home \"q\"/.cache/mise/state", "mise\n");
  fs::create_directories(home / ".config/git");
  // .mise is a symlink into the reopened .config/git; link-kept shows the link survives inside the
  // hidden home and still resolves.
  fs::create_directory_symlink(home / ".config/git", home / ".mise");
  const auto r = run_bash(
      strict_profile(home, root),
      "git config user.name; ls -A \"$HOME\" | sort | tr '\\n' ' '; echo; "
      "for f in notes.txt Documents/letter.txt .ssh/id_rsa .config/gh/hosts.yml .npm/_cacache/index; do "
      "cat \"$HOME/$f\" 2>/dev/null || echo \"hidden $f\"; done; printf '[%s]\\n' \"$(cat "
      "\"$HOME/.npmrc\")\"; "
      "cat \"$HOME/.cache/mise/state\"; test -d \"$HOME/.mise/\" && echo link-kept; "
      "echo x > \"$HOME/.npm/new\" && echo cache-write; echo x > \"$HOME/new\" 2>/dev/null || echo home-ro; "
      "echo x > made.txt && git add made.txt && echo added; "
      "echo y > .git/hooks/post-checkout 2>/dev/null || echo hooks-ro",
      {.cwd = root, .extra_env = {"HOME=" + home.string()}});
  // The hidden home lists only names on a path that some later rule reopens for reading or
  // writing. notes.txt is gone, and .ssh and .npmrc are absent because their metadata is denied
  // too. .npm can be written but not read.
  EXPECT_EQ(r.out,
            "Tester\n"
            ".cache .config .gitconfig .mise .npm Documents \n"
            "hidden notes.txt\nhidden Documents/letter.txt\nhidden .ssh/id_rsa\nhidden .config/gh/hosts.yml\n"
            "hidden .npm/_cacache/index\n[]\nmise\nlink-kept\ncache-write\nhome-ro\nadded\nhooks-ro\n");
  EXPECT_EQ(r.exit_code(), 0);
  // A hidden credential file in a hidden home does not exist at all, as its metadata is denied too.
  EXPECT_EQ(r.err, "cat: '" + home.string() + "/.npmrc': No such file or directory\n/bin/bash: line 1: " +
                       home.string() + "/new: Read-only file system\n" +
                       "/bin/bash: line 1: .git/hooks/post-checkout: Read-only file system\n");
  EXPECT_TRUE(fs::exists(root / "made.txt"));
  // The cache write succeeded inside the sandbox yet leaves nothing in the real .npm.
  EXPECT_FALSE(fs::exists(home / ".npm/new"));
  EXPECT_FALSE(fs::exists(home / "new"));
}

TEST(SandboxRun, KillingTheProcessGroupEndsTheSandboxedProgram) {
  auto child = spawn(
      {"-p", kHead + "(deny file-write*)\n(deny network*)\n", "/bin/bash", "-c", "sleep 300 & echo $!; wait"},
      {.new_group = true});
  // Bash prints the background sleep's pid before wait. Reading just that line leaves the child
  // running.
  const std::string line = read_line(child.out);
  ASSERT_FALSE(line.empty());
  const pid_t sleeper = std::stoi(line);
  // The background program is in the group the caller made.
  std::ifstream stat("/proc/" + line + "/stat");
  std::string stat_line;
  std::getline(stat, stat_line);
  // The command name in /proc/pid/stat is in parentheses and may itself hold spaces or ')'.
  // Parsing therefore starts two characters after the last ')', at the state field, and reads ppid
  // and then pgrp.
  std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0;
  fields >> state >> ppid >> pgrp;
  // The sandboxed sleep must still be in the group spawn created, whose id is skw-sandbox-exec's
  // pid, so one group kill reaches it.
  EXPECT_EQ(pgrp, child.pid);

  // A pidfd lets the test wait for a process that is not its own child: it becomes readable when
  // the sleeper exits, and the wait is capped at 10 seconds.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_EQ(::kill(-child.pid, SIGKILL), 0);
  pollfd exited{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&exited, 1, 10000), 1) << "the sandboxed program outlived the group kill";
  ::close(pidfd);
  // skw-sandbox-exec is killed by the same group signal, and its raw wait status shows that.
  const auto r = finish(child);
  EXPECT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
}

}  // namespace
