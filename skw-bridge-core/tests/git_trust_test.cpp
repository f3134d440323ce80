/*
 * Tests how the folder's git repository is found, trusted and protected, using real repositories
 * built with the git program in a temporary directory. GitLayouts makes repo/ with one commit and
 * runs detect_git_top through a pool-backed FsGate, rendering each result as git_dir | common_dir
 * | top. It covers worktrees, submodules, separate git directories and layouts that must be
 * refused, while decide is given hand-made paths to test single rules. The other tests check the
 * gitfile reader, the set of protected git directories, path canonicalisation, the write and
 * delete deny rules, and parsing of git config origins.
 */
#include "skw-bridge-core/src/git_trust.h"

#include "skw-bridge-core/src/timed_fs.h"
#include "skw-bridge-core/tests/git_test_repo.h"
#include "skw-bridge-core/tests/run_awaitable.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// The process environment array, read by own_env.
extern char** environ;

namespace skw {
namespace {

namespace fs = std::filesystem;
using testing::git;

// Copies this process's environment as name and value pairs split at the first "="; entries
// without "=" are skipped.
EnvPairs own_env() {
  EnvPairs env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos) env.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

// Both hosts pass the full environment and differ only in the sandbox flag and program.
GitProbeHost unsandboxed() { return GitProbeHost{own_env(), false, ""}; }
GitProbeHost sandboxed() { return GitProbeHost{own_env(), true, default_sandbox_program()}; }

// Renders a detection as git_dir | common_dir | top, using "-" when there is no top and "none"
// when nothing is trusted.
std::string describe(const std::optional<GitRepo>& repo) {
  if (!repo) return "none";
  return repo->paths.git_dir + " | " + repo->paths.common_dir + " | " + repo->top.value_or("-");
}

// Creates missing parents first, so tests can write into paths that do not exist yet.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class GitLayouts : public ::testing::Test {
 protected:
  // Each test starts from a repository with one commit, so worktree and submodule commands have a
  // HEAD to build on.
  void SetUp() override {
    base_ = tmp_.path().string();
    repo_ = base_ + "/repo";
    fs::create_directories(repo_ + "/sub");
    git(repo_, "init -q");
    write_file(repo_ + "/sub/a.txt", "a");
    git(repo_, "add -A");
    git(repo_, "commit -q -m one");
  }

  std::optional<GitRepo> detect(const std::string& folder, const GitProbeHost& host) {
    return testing::run_awaitable(detect_git_top(folder, host, gate_));
  }

  testing::TempDir tmp_;
  std::string base_;
  std::string repo_;
  // Declared after tmp_, so members are destroyed in reverse order: gate, then pool, then the
  // temporary tree. The pool comes before the gate so the gate can be built from it.
  async::BlockingPool pool_{4};
  FsGate gate_{pool_, 4, 15000};
};

TEST_F(GitLayouts, TrustsPlainRepositoriesAndTheirSubfolders) {
  // From the repository root top is "-", from sub it is the repository, and a folder outside any
  // repository gives none.
  EXPECT_EQ(describe(detect(repo_, unsandboxed())), repo_ + "/.git | " + repo_ + "/.git | -");
  EXPECT_EQ(describe(detect(repo_ + "/sub", unsandboxed())), repo_ + "/.git | " + repo_ + "/.git | " + repo_);
  fs::create_directories(base_ + "/plain");
  EXPECT_EQ(describe(detect(base_ + "/plain", unsandboxed())), "none");
}

TEST_F(GitLayouts, ProbesRunUnderTheSandboxWhenItIsOn) {
  EXPECT_EQ(describe(detect(repo_ + "/sub", sandboxed())), repo_ + "/.git | " + repo_ + "/.git | " + repo_);
  // The probe profile lets git write nothing: the same write succeeds only without the sandbox.
  auto refused = testing::run_awaitable(probe({"config", "skw.probe", "sandboxed"}, repo_, sandboxed()));
  // The refused write leaves no skw.probe key, so "config --get" exits non-zero and the helper
  // throws; the unsandboxed probe prints nothing and the value reads back.
  EXPECT_FALSE(refused.has_value());
  EXPECT_THROW(git(repo_, "config --get skw.probe"), std::runtime_error);
  auto written = testing::run_awaitable(probe({"config", "skw.probe", "open"}, repo_, unsandboxed()));
  EXPECT_EQ(written, std::optional<std::string>(""));
  EXPECT_EQ(git(repo_, "config --get skw.probe"), "open\n");
}

TEST_F(GitLayouts, ProbesSwitchOffHooks) {
  // This hook would create repo/hooked on checkout, so its absence after the checkout probe shows
  // the hook did not run.
  write_file(repo_ + "/.git/hooks/post-checkout", "#!/bin/sh\ntouch \"$GIT_DIR/../hooked\"\n");
  fs::permissions(repo_ + "/.git/hooks/post-checkout", fs::perms::owner_all);
  auto out = testing::run_awaitable(probe({"checkout", "-q", "-b", "other"}, repo_, unsandboxed()));
  EXPECT_TRUE(out.has_value());
  EXPECT_FALSE(fs::exists(repo_ + "/hooked"));
}

TEST_F(GitLayouts, TrustsALinkedWorktreeOnlyWithItsBacklink) {
  std::string wt = base_ + "/wt";
  // The worktree's metadata lives under .git/worktrees/wt, which becomes git_dir while common_dir
  // stays the main .git.
  git(repo_, "worktree add -q ../wt");
  std::string meta = repo_ + "/.git/worktrees/wt";
  EXPECT_EQ(describe(detect(wt, unsandboxed())), meta + " | " + repo_ + "/.git | " + wt);

  // A backlink naming another place makes detection refuse the worktree, and with no backlink
  // decide refuses too; trust returns only when the backlink names wt/.git.
  write_file(meta + "/gitdir", base_ + "/elsewhere/.git\n");
  EXPECT_EQ(describe(detect(wt, unsandboxed())), "none");
  fs::remove(meta + "/gitdir");
  EXPECT_EQ(describe(decide(wt, meta, repo_ + "/.git", wt, std::nullopt)), "none");
  write_file(meta + "/gitdir", wt + "/.git\n");
  EXPECT_EQ(describe(decide(wt, meta, repo_ + "/.git", wt, std::nullopt)),
            meta + " | " + repo_ + "/.git | " + wt);
}

TEST_F(GitLayouts, TrustsASeparateGitDirectoryOnlyWithAMatchingCoreWorktree) {
  std::string super = base_ + "/super";
  fs::create_directories(super);
  git(super, "init -q");
  // The submodule's git directory lives under super/.git/modules/sub, and a folder below the
  // submodule still reports the submodule root as top.
  git(super, "submodule add -q ../repo sub");
  std::string modules = super + "/.git/modules/sub";
  EXPECT_EQ(describe(detect(super + "/sub", unsandboxed())),
            modules + " | " + modules + " | " + super + "/sub");
  EXPECT_EQ(describe(detect(super + "/sub/sub", unsandboxed())),
            modules + " | " + modules + " | " + super + "/sub");

  std::string work = base_ + "/work";
  std::string sep = base_ + "/sep.git";
  // Without core.worktree the separate git directory is not trusted. decide is then given values
  // directly, and only "../work", which leads from sep.git to the work folder, is accepted.
  git(base_, "init -q --separate-git-dir=" + sep + " work");
  EXPECT_EQ(describe(detect(work, unsandboxed())), "none");
  git(base_, "--git-dir=" + sep + " config core.worktree ../elsewhere");
  EXPECT_EQ(describe(decide(work, sep, sep, work, "../elsewhere")), "none");
  EXPECT_EQ(describe(decide(work, sep, sep, work, "../work")), sep + " | " + sep + " | " + work);
}

TEST_F(GitLayouts, RefusesOtherLayouts) {
  // A ".git" that is a link to a git directory outside the folder.
  std::string linked = base_ + "/linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(repo_ + "/.git", linked + "/.git");
  // decide is told the git directory is repo/.git while the top is linked, so a .git that leads
  // out of the folder is refused.
  EXPECT_EQ(describe(decide(linked + "/sub", repo_ + "/.git", repo_ + "/.git", linked, std::nullopt)),
            "none");
  // A bare repository has no work tree to be inside of.
  git(base_, "init -q --bare bare.git");
  EXPECT_EQ(describe(detect(base_ + "/bare.git", unsandboxed())), "none");
  // A folder holding the git directories is trusted as it is; otherwise it must lie in the work tree.
  EXPECT_EQ(describe(decide(base_, repo_ + "/.git", repo_ + "/.git", repo_, std::nullopt)),
            repo_ + "/.git | " + repo_ + "/.git | -");
  // The same git directories with a folder outside the work tree are refused.
  EXPECT_EQ(describe(decide(linked, repo_ + "/.git", repo_ + "/.git", repo_, std::nullopt)), "none");
  // Paths that cannot be canonicalised.
  EXPECT_EQ(describe(decide(repo_, base_ + "/nope", repo_ + "/.git", repo_, std::nullopt)), "none");
}

TEST(GitfileTarget, ReadsOneGitdirLineOfARegularFile) {
  testing::TempDir tmp;
  std::string base = tmp.path().string();
  fs::create_directories(base + "/target");
  // Only one "gitdir: " line with a space after the colon is accepted. Trailing spaces, tabs and
  // blank CR/LF lines are trimmed, and the target must exist relative to the file's directory; a
  // line padded to thousands of bytes is refused.
  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {"gitdir: target\n", base + "/target"},
      {"gitdir: target\r\n\r\n", base + "/target"},
      {"gitdir:  " + base + "/target \t\n", base + "/target"},
      {"gitdir: target\nmore\n", "none"},
      {"gitdir: \n", "none"},
      {"gitdir:target\n", "none"},
      {"GITDIR: target\n", "none"},
      {"gitdir: missing\n", "none"},
      {"gitdir: target" + std::string(5000, ' ') + "\n", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    // One file is rewritten for each case, so each check reads only that case's content.
    write_file(base + "/dotgit", c.content);
    EXPECT_EQ(gitfile_target(base + "/dotgit").value_or("none"), c.expected);
  }
  // A link to a gitfile is read through, and resolved against the link's directory.
  fs::create_directories(base + "/other");
  write_file(base + "/other/file", "gitdir: target\n");
  fs::create_symlink(base + "/other/file", base + "/via");
  EXPECT_EQ(gitfile_target(base + "/via").value_or("none"), base + "/target");
  // The file itself must be a regular file for read_regular_file.
  EXPECT_FALSE(read_regular_file(base + "/via", 4096).has_value());
  // A directory is refused as well; only the regular file reads back whole.
  EXPECT_FALSE(read_regular_file(base + "/target", 4096).has_value());
  EXPECT_EQ(read_regular_file(base + "/other/file", 4096).value_or("none"), "gitdir: target\n");
}

TEST(ProtectedGitDirs, CollectsTheRepositoryTheFoldersOwnGitDirAndBareFolders) {
  testing::TempDir tmp;
  std::string base = tmp.path().string();
  // Lists each protected entry as its git_dir and common_dir, in the order returned.
  auto listing = [](const std::vector<GitPaths>& dirs) {
    std::string out;
    for (const auto& d : dirs) out += "[" + d.git_dir + " " + d.common_dir + "]";
    return out;
  };
  std::string plain = base + "/plain";
  fs::create_directories(plain + "/.git");
  // The repository and the folder's own .git are the same directory, and it appears only once.
  GitPaths repo{plain + "/.git", plain + "/.git"};
  EXPECT_EQ(listing(protected_git_dirs(repo, plain)), "[" + plain + "/.git " + plain + "/.git]");

  std::string bare = base + "/bare";
  // A folder holding a HEAD file is treated as a bare git directory and protected whole.
  write_file(bare + "/HEAD", "ref: refs/heads/main\n");
  EXPECT_EQ(listing(protected_git_dirs(std::nullopt, bare)), "[" + bare + " " + bare + "]");

  std::string gitfile = base + "/gitfile";
  fs::create_directories(gitfile + "/meta");
  // A gitfile pointing inside the folder adds its target after the repository's entry.
  write_file(gitfile + "/.git", "gitdir: meta\n");
  EXPECT_EQ(listing(protected_git_dirs(repo, gitfile)),
            "[" + plain + "/.git " + plain + "/.git][" + gitfile + "/meta " + gitfile + "/meta]");

  std::string outward = base + "/outward";
  fs::create_directories(outward);
  // A gitfile pointing outside the folder adds nothing.
  write_file(outward + "/.git", "gitdir: ../plain/.git\n");
  EXPECT_EQ(listing(protected_git_dirs(std::nullopt, outward)), "");

  std::string linked = base + "/linked";
  fs::create_directories(linked + "/inner");
  // A .git link to a directory inside the folder is protected at its resolved target.
  fs::create_directory_symlink(linked + "/inner", linked + "/.git");
  EXPECT_EQ(listing(protected_git_dirs(std::nullopt, linked)), "[" + linked + "/inner " + linked + "/inner]");
}

TEST(ResolveReal, CanonicalisesTheExistingAncestorAndKeepsMissingParts) {
  testing::TempDir tmp;
  std::string base = tmp.path().string();
  fs::create_directories(base + "/real");
  fs::create_directory_symlink(base + "/real", base + "/link");
  // link resolves to real, and the two missing components are appended in order and also returned
  // separately.
  auto r = resolve_real(base + "/link/a/HEAD");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, base + "/real/a/HEAD");
  EXPECT_EQ(r->missing, (std::vector<std::string>{"a", "HEAD"}));
  // A dangling link cannot be canonicalised; the error names the link in Node's realpath form.
  fs::create_symlink(base + "/gone", base + "/dangling");
  auto dangling = resolve_real(base + "/dangling/x");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error(), "ENOENT: no such file or directory, realpath '" + base + "/dangling'");
}

TEST(DeniedUnder, ProtectsConfigHooksOddNamesAndAncestors) {
  struct Case {
    std::string_view p;
    bool is_delete;
    bool denied;
  } cases[] = {
      {"/r/.git", false, true},
      {"/r/.git/config", false, true},
      {"/r/.git/commondir", false, true},
      {"/r/.git/config.worktree", false, true},
      {"/r/.git/hooks", false, true},
      {"/r/.git/hooks/pre-commit", false, true},
      {"/r/.git/hooks-x", false, false},
      {"/r/.git/objects/ab/cd", false, false},
      {"/r/.git/info/exclude", false, false},
      {"/r/.git/config.lock", false, false},
      {"/r/.git/\xe2\x80\x8chooks/x", false, true},
      {"/r/.git/objects/\xc3\xa9", false, false},
      {"/r", false, false},
      {"/r", true, true},
      {"/", true, true},
      {"/r/.gitx", true, false},
      {"/r/.git/objects", true, false},
  };
  // Writes are refused for .git itself, config, commondir, config.worktree and hooks with anything
  // below it, even with extra bytes before "hooks"; hooks-x, config.lock and objects stay
  // writable. Deletes also refuse /r and /, which contain the git directory, while .gitx and
  // objects stay deletable.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.p) + (c.is_delete ? " delete" : " write"));
    EXPECT_EQ(denied_under(c.p, "/r/.git", c.is_delete), c.denied);
  }
}

TEST(AssertGitPathAllowed, NamesThePathAsGivenOrUndefined) {
  testing::TempDir tmp;
  std::string root = tmp.path().string();
  fs::create_directories(root + "/.git");
  GitGuard guard{root, {}};
  // With no display path the message ends in "undefined"; an ordinary path outside .git passes.
  auto refused = assert_git_path_allowed(guard, root + "/.git/config", std::nullopt, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: undefined");
  EXPECT_TRUE(assert_git_path_allowed(guard, root + "/src/x", "src/x", false).has_value());
}

TEST(ParseGitConfigReads, KeepsTheFilesGitReads) {
  using namespace std::string_literals;
  // Mimics "git config -z" output: each record is origin, NUL, key, newline, value, NUL, and a key
  // with no value ends at the NUL directly.
  std::string output =
      "file:/etc/gitconfig\0core.editor\nvim\0"s
      "file:/home/u/.gitconfig\0include.path\nextra.inc\0"s
      "file:/home/u/.gitconfig\0includeif.gitdir:~/work/.path\n~/work.inc\0"s
      "file:/home/u/extra.inc\0core.excludesfile\n~/.gitignore_global\0"s
      "file:.git/config\0core.attributesfile\n/etc/../etc/attrs\0"s
      "file:.git/config\0include.path\nrelative.inc\0"s
      "command line:\0core.excludesfile\nrelative/ignore\0"s
      "command line:\0include.path\n~other/x\0"s
      "blob:abc\0core.excludesFile\n/not/lower/cased\0"s
      "file:/home/u/.gitconfig\0core.bare\0"s
      "file:/home/u/.gitconfig\0include.path\n~/.gitconfig\0"s;
  // Absolute file origins come first, then paths taken from include and excludes or attributes
  // values, with "~/" expanded against the home argument, "/etc/../etc" normalised and duplicates
  // kept once. Relative paths, "~other", command-line and blob records, and relative origins are
  // dropped.
  EXPECT_EQ(parse_git_config_reads(output, "/home/u"),
            (std::vector<std::string>{"/etc/gitconfig", "/home/u/.gitconfig", "/home/u/extra.inc",
                                      "/home/u/work.inc", "/home/u/.gitignore_global", "/etc/attrs"}));

  std::string many;
  // Forty distinct origins are cut to the first 32.
  for (int i = 0; i < 40; ++i) many += "file:/c" + std::to_string(i) + "\0core.x\n1\0"s;
  auto cut = parse_git_config_reads(many, "/h");
  ASSERT_EQ(cut.size(), 32u);
  EXPECT_EQ(cut.back(), "/c31");
}

TEST(ParseGitConfigReads, ReadsRealGitOutput) {
  testing::TempDir tmp;
  std::string base = tmp.path().string();
  // main.cfg includes more.inc by a relative path; git reports both files as origins, and
  // "~/attrs" expands against the home argument.
  write_file(base + "/main.cfg", "[include]\n\tpath = more.inc\n[core]\n\tattributesFile = ~/attrs\n");
  write_file(base + "/more.inc", "[core]\n\texcludesFile = /abs/ignore\n");
  std::string output = git(base, "config --file " + base + "/main.cfg --includes --show-origin --list -z");
  EXPECT_EQ(
      parse_git_config_reads(output, "/home/me"),
      (std::vector<std::string>{base + "/main.cfg", base + "/more.inc", "/abs/ignore", "/home/me/attrs"}));

  // git names a repository's own file relative to the folder: such origins are not kept.
  std::string repo = base + "/repo";
  fs::create_directories(repo);
  git(repo, "init -q");
  // Both origins come out relative and are dropped, so only the absolute excludesFile value from
  // the included file is kept.
  git(repo, "config include.path ../../more.inc");
  std::string local = git(repo, "config --includes --show-origin --list -z --local");
  EXPECT_EQ(parse_git_config_reads(local, "/home/me"), (std::vector<std::string>{"/abs/ignore"}));
}

}  // namespace
}  // namespace skw
