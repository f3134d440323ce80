/*
 * Drives the worktree request handler end to end against a real git repository in a temporary
 * directory. Each test builds a committed repository, sends add, diff or remove messages through
 * handle(), and checks both the BridgeResult and the repository with git. ExecState carries the
 * host environment, the git directories recorded at connection and, optionally, a tool profile.
 * request() creates a plain unsandboxed state on first use unless a test installed one through
 * use_host. The sandboxed fixture repeats the whole cycle with git run through skw-sandbox-exec
 * under the tool profile.
 */
#include "skw-bridge-core/src/worktree.h"

#include "skw-bridge-core/src/sandbox_prep.h"
#include "skw-bridge-core/tests/git_test_repo.h"
#include "skw-bridge-core/tests/run_awaitable.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace skw::worktree {
namespace {

namespace fs = std::filesystem;
using skw::testing::git;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Standard output and standard error of a shell command, together.
std::string shell(const std::string& command) {
  // Appending " 2>&1" merges standard error into the pipe, so git's failure text is captured.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string sandbox_exec_binary() {
  const char* dir = std::getenv("SKW_BIN_DIR");
  // When SKW_BIN_DIR is set and non-empty it names the directory. Otherwise the binary is looked
  // for next to the running test executable, via /proc/self/exe.
  const fs::path bin = dir && *dir ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path();
  return (bin / "skw-sandbox-exec").string();
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // Searching again from at + 1 also counts overlapping matches, e.g. "aa" occurs twice in "aaa".
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A repository with a committed README, a .gitignore for dependency caches and build output, and
// a core whose exec state knows the repository from connection time.
class WorktreeRequest : public ::testing::Test {
 protected:
  void SetUp() override { make_repo(dir.path()); }

  void make_repo(const fs::path& parent) {
    // canonical resolves any links in the temporary path. repo, home and top are therefore
    // resolved paths, and expected messages are built directly from them.
    top = fs::canonical(parent).string();
    repo = top + "/repo";
    home = top + "/home";
    fs::create_directories(repo);
    fs::create_directories(home);
    git(repo, "init -q");
    write_text(repo + "/README.md", "hello\n");
    // The ignore rules let the remove tests create both disposable caches (node_modules, .venv)
    // and other ignored output (build).
    write_text(repo + "/.gitignore", "node_modules/\n.venv/\nbuild/\n");
    write_text(repo + "/sub/dir/file.txt", "deep\n");
    git(repo, "add -A");
    git(repo, "commit -q -m init");
    head = git(repo, "rev-parse HEAD");
    // Dropping rev-parse's trailing line feed lets head be compared with the skw-base content plus
    // "\n".
    head.pop_back();
  }

  void use_host(ExecHost host) {
    state = std::make_shared<ExecState>(std::move(host));
    // These paths are the ones recorded at connection. The tests later change them to provoke the
    // refusal for a git directory that differs from the one seen at connection.
    state->set_git_paths(GitPaths{repo + "/.git", repo + "/.git"});
  }

  ExecHost plain_host() const {
    ExecHost host;
    const char* path = std::getenv("PATH");
    // Only PATH and HOME reach git, and HOME points at a fresh empty directory, so git finds no
    // global configuration under the real home.
    host.env = {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home}};
    host.home = home;
    host.sandbox = false;
    return host;
  }

  BridgeResult request(const std::string& op, const std::string& task_id, std::string folder = {}) {
    // The plain host is installed only if no state exists yet, so tests that call use_host first
    // keep their own host.
    if (!state) use_host(plain_host());
    boost::json::object body{{"kind", "worktree"}, {"op", op}, {"taskId", task_id}};
    // handle is a coroutine, and run_awaitable drives it to completion. An empty folder defaults
    // to the repository top.
    return skw::testing::run_awaitable(
        handle(BridgeMsg::from_json(body), repo, folder.empty() ? repo : folder, state, gate));
  }

  std::string worktree(const std::string& task_id, const std::string& folder = {}) const {
    // Builds the absolute path of the location worktree_location names, rooted at the given
    // folder.
    return (folder.empty() ? repo : folder) + "/.skarrow/worktrees/" + task_id;
  }
  bool branch_exists(const std::string& branch) const {
    return !git(repo, "branch --list " + branch).empty();
  }
  // Counts the "worktree " records in the porcelain listing. The main checkout is one of them, so
  // a single added worktree gives 2.
  std::size_t worktree_count() const { return count(git(repo, "worktree list --porcelain"), "worktree "); }

  skw::testing::TempDir dir;
  async::BlockingPool pool;
  FsGate gate{pool, 4, 15000};
  std::shared_ptr<ExecState> state;
  std::string top, repo, home, head;
};

// A failed request carries only its error: no exit code, branch or worktree location.
void expect_failure(const BridgeResult& result, const std::string& error) {
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, error);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.branch, std::nullopt);
  EXPECT_EQ(result.worktree_rel, std::nullopt);
}

TEST_F(WorktreeRequest, TaskIdIsCheckedBeforeTheOperation) {
  struct Case {
    std::string op, task_id, error;
  } cases[] = {
      {"add", "abcdefg", "잘못된 taskId 형식"},
      {"add", std::string(65, 'a'), "잘못된 taskId 형식"},
      {"diff", "abcd_efgh", "잘못된 taskId 형식"},
      {"frob", "abc_efgh", "잘못된 taskId 형식"},
      {"frob", "abcdefgh", "지원하지 않는 worktree op: frob"},
      {"ADD", "abcdefgh", "지원하지 않는 worktree op: ADD"},
  };
  // The "frob" cases show that the task id is validated before the op is looked up, and the "ADD"
  // case shows op names are case sensitive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.task_id);
    expect_failure(request(c.op, c.task_id), c.error);
  }
  // A message with no op is reported with "undefined" as the op name. A message with no taskId
  // gets the format error.
  boost::json::object no_op{{"kind", "worktree"}, {"taskId", "abcdefgh"}};
  expect_failure(skw::testing::run_awaitable(handle(BridgeMsg::from_json(no_op), repo, repo, state, gate)),
                 "지원하지 않는 worktree op: undefined");
  boost::json::object no_task{{"kind", "worktree"}, {"op", "add"}};
  expect_failure(skw::testing::run_awaitable(handle(BridgeMsg::from_json(no_task), repo, repo, state, gate)),
                 "잘못된 taskId 형식");
  // None of the refused requests created the .skarrow directory.
  EXPECT_FALSE(fs::exists(repo + "/.skarrow"));
}

TEST_F(WorktreeRequest, AddDiffRemoveCycle) {
  // The exclude file is read before the add because git init may already have written one. The
  // expectation adds a line feed only when that earlier content lacks one.
  const std::string exclude_before = read_text(repo + "/.git/info/exclude");
  auto added = request("add", "cycle001-x");
  ASSERT_TRUE(added.ok) << added.error.value_or("");
  EXPECT_EQ(added.worktree_rel, ".skarrow/worktrees/cycle001-x");
  EXPECT_EQ(added.branch, "skw-task/cycle001");
  const std::string wt = worktree("cycle001-x");
  EXPECT_EQ(git(wt, "rev-parse --abbrev-ref HEAD"), "skw-task/cycle001\n");
  // The base SHA lives in the worktree's administrative directory under the main .git, not inside
  // the worktree, and records HEAD at add time.
  EXPECT_EQ(read_text(repo + "/.git/worktrees/cycle001-x/skw-base"), head + "\n");
  EXPECT_EQ(read_text(repo + "/.git/info/exclude"),
            exclude_before + (exclude_before.empty() || exclude_before.ends_with('\n') ? "" : "\n") +
                ".skarrow/\n");
  // The main checkout lists nothing untracked, because the .skarrow/ exclude entry hides the
  // worktrees.
  EXPECT_EQ(git(repo, "status --porcelain --untracked-files=all"), "");

  ASSERT_TRUE(request("add", "cycle002-x").ok);
  // A second add leaves the exclude file with a single entry.
  EXPECT_EQ(count(read_text(repo + "/.git/info/exclude"), ".skarrow/"), 1u);

  write_text(wt + "/README.md", "hello\nchanged\n");
  write_text(wt + "/new.txt", "brand new\n");
  auto diffed = request("diff", "cycle001-x");
  ASSERT_TRUE(diffed.ok) << diffed.error.value_or("");
  EXPECT_EQ(diffed.branch, "skw-task/cycle001");
  // The diff is taken against the recorded base. It includes new.txt as a new file, even though
  // the test never added it to the index.
  EXPECT_EQ(diffed.stdout_text, git(wt, "diff " + head));
  EXPECT_NE(diffed.stdout_text->find("diff --git a/new.txt b/new.txt\nnew file mode 100644"),
            std::string::npos);
  EXPECT_NE(diffed.stdout_text->find("+brand new\n"), std::string::npos);
  EXPECT_NE(diffed.stdout_text->find(" hello\n+changed\n"), std::string::npos);
  EXPECT_EQ(git(repo, "status --porcelain"), "");  // the user's checkout is untouched

  auto removed = request("remove", "cycle001-x");
  ASSERT_TRUE(removed.ok) << removed.error.value_or("");
  // The worktree has changes, so it is kept with its files intact, and ignored_only is false.
  EXPECT_EQ(removed.kept, true);
  EXPECT_EQ(removed.ignored_only, false);
  EXPECT_EQ(removed.branch, "skw-task/cycle001");
  EXPECT_EQ(read_text(wt + "/new.txt"), "brand new\n");

  auto clean = request("remove", "cycle002-x");
  ASSERT_TRUE(clean.ok) << clean.error.value_or("");
  // A clean worktree is removed together with its branch. The count of 2 is the main checkout plus
  // the kept cycle001-x.
  EXPECT_EQ(clean.kept, false);
  EXPECT_EQ(clean.ignored_only, false);
  EXPECT_FALSE(fs::exists(worktree("cycle002-x")));
  EXPECT_FALSE(branch_exists("skw-task/cycle002"));
  EXPECT_EQ(worktree_count(), 2u);
}

TEST_F(WorktreeRequest, FolderBelowTheTopLandsInTheSameSubdirectory) {
  const std::string folder = repo + "/sub/dir";
  auto added = request("add", "subdir01", folder);
  ASSERT_TRUE(added.ok) << added.error.value_or("");
  // The worktree is a checkout of the whole repository placed under the folder's own .skarrow.
  // worktree_rel points at the folder's matching subdirectory inside it, e.g.
  // ".skarrow/worktrees/subdir01/sub/dir".
  EXPECT_EQ(added.worktree_rel, ".skarrow/worktrees/subdir01/sub/dir");
  EXPECT_EQ(read_text(worktree("subdir01", folder) + "/sub/dir/file.txt"), "deep\n");
  // The exclude entry has no leading slash, so it also hides .skarrow below sub/dir in the main
  // checkout.
  EXPECT_EQ(git(repo, "status --porcelain --untracked-files=all"), "");

  auto diffed = request("diff", "subdir01", folder);
  ASSERT_TRUE(diffed.ok) << diffed.error.value_or("");
  EXPECT_EQ(diffed.stdout_text, "");
  auto removed = request("remove", "subdir01", folder);
  ASSERT_TRUE(removed.ok) << removed.error.value_or("");
  EXPECT_EQ(removed.kept, false);
  EXPECT_FALSE(fs::exists(worktree("subdir01", folder)));
  EXPECT_FALSE(branch_exists("skw-task/subdir01"));
}

TEST_F(WorktreeRequest, SharedBranchOfAnotherTaskIsNeverDeleted) {
  ASSERT_TRUE(request("add", "abcdefgh-1111").ok);
  write_text(worktree("abcdefgh-1111") + "/work.txt", "first task\n");
  git(worktree("abcdefgh-1111"), "add work.txt");
  git(worktree("abcdefgh-1111"), "commit -q -m work");
  // The branch tip is recorded, so the failed second add can be shown not to have moved or deleted
  // the branch.
  const std::string tip = git(repo, "rev-parse skw-task/abcdefgh");

  auto second = request("add", "abcdefgh-2222");
  // "abcdefgh-2222" maps to the same branch as the first task. git refuses, and its own output is
  // passed through after the creation-failure prefix.
  expect_failure(second,
                 "worktree 생성 실패: Preparing worktree (new branch 'skw-task/abcdefgh')\n"
                 "fatal: a branch named 'skw-task/abcdefgh' already exists");
  EXPECT_EQ(git(repo, "rev-parse skw-task/abcdefgh"), tip);
  EXPECT_EQ(read_text(worktree("abcdefgh-1111") + "/work.txt"), "first task\n");
  // The count of 2 is the main checkout plus the first task's worktree.
  EXPECT_FALSE(fs::exists(worktree("abcdefgh-2222")));
  EXPECT_EQ(worktree_count(), 2u);

  // A branch the user made by hand is kept as well.
  git(repo, "branch skw-task/handmade");
  expect_failure(request("add", "handmade-1"),
                 "worktree 생성 실패: Preparing worktree (new branch 'skw-task/handmade')\n"
                 "fatal: a branch named 'skw-task/handmade' already exists");
  EXPECT_TRUE(branch_exists("skw-task/handmade"));
}

TEST_F(WorktreeRequest, FailedAddLeavesNothingItCreatedAndKeepsWhatWasThere) {
  // An unrelated branch shows that clean-up after a failed add deletes only what that add created.
  git(repo, "branch unrelated");
  struct Case {
    std::string name, task_id;
    std::function<void()> arrange;
    std::function<std::string()> error;
    std::function<void()> check;
  } cases[] = {
      {"info is a file", "infofile",
       [&] {
         // Making .git/info a file makes the exclude step fail, and no worktree or administrative
         // directory is left behind.
         fs::remove_all(repo + "/.git/info");
         write_text(repo + "/.git/info", "x");
       },
       [&] { return "worktree 생성 실패: EEXIST: file already exists, mkdir '" + repo + "/.git/info'"; },
       [&] {
         EXPECT_FALSE(fs::exists(worktree("infofile")));
         EXPECT_FALSE(fs::exists(repo + "/.git/worktrees/infofile"));
         // The check removes the file again, so the later cases reach git instead of failing at
         // this same step.
         fs::remove(repo + "/.git/info");
       }},
      {"worktree path taken by a file", "planted1", [&] { write_text(worktree("planted1"), "mine\n"); },
       [&] {
         return "worktree 생성 실패: Preparing worktree (new branch 'skw-task/planted1')\nfatal: '" +
                worktree("planted1") + "' already exists";
       },
       [&] { EXPECT_EQ(read_text(worktree("planted1")), "mine\n"); }},
      {"parent of the worktrees is a file", "parentf1",
       [&] {
         // With .skarrow as a file, creating the worktrees directory fails with ENOTDIR, and the
         // message names the deeper path.
         fs::remove_all(repo + "/.skarrow");
         write_text(repo + "/.skarrow", "x");
       },
       [&] {
         return "worktree 생성 실패: ENOTDIR: not a directory, mkdir '" + repo + "/.skarrow/worktrees'";
       },
       [&] { EXPECT_EQ(read_text(repo + "/.skarrow"), "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    expect_failure(request("add", c.task_id), c.error());
    // substr(0, 8) derives the branch the same way branch_name does, e.g. "infofile" gives
    // "skw-task/infofile".
    EXPECT_FALSE(branch_exists("skw-task/" + c.task_id.substr(0, 8)));
    EXPECT_TRUE(branch_exists("unrelated"));
    // After each failure only the main checkout remains registered.
    EXPECT_EQ(worktree_count(), 1u);
    c.check();
  }
}

TEST_F(WorktreeRequest, ConcurrentAddsShareTheExcludeFileAndKeepTheWinnersBranch) {
  use_host(plain_host());
  const std::vector<std::string> ids = {"parallaa-1", "parallbb-1", "collide1-x", "collide1-y"};
  boost::asio::io_context io;
  std::vector<std::future<BridgeResult>> results;
  for (const auto& id : ids) {
    boost::json::object body{{"kind", "worktree"}, {"op", "add"}, {"taskId", id}};
    // All four handlers are spawned before io.run(), so they run interleaved on one io_context and
    // share the same state and gate.
    results.push_back(boost::asio::co_spawn(io, handle(BridgeMsg::from_json(body), repo, repo, state, gate),
                                            boost::asio::use_future));
  }
  io.run();
  std::vector<BridgeResult> done;
  for (auto& result : results) done.push_back(result.get());
  EXPECT_TRUE(done[0].ok) << done[0].error.value_or("");
  EXPECT_TRUE(done[1].ok) << done[1].error.value_or("");
  // "collide1-x" and "collide1-y" share the branch skw-task/collide1: one add wins, and the loser's
  // clean-up leaves the winner's branch and worktree alone.
  ASSERT_NE(done[2].ok, done[3].ok) << done[2].error.value_or("") << " / " << done[3].error.value_or("");
  const std::string winner = done[2].ok ? "collide1-x" : "collide1-y";
  const std::string loser = done[2].ok ? "collide1-y" : "collide1-x";
  EXPECT_TRUE(branch_exists("skw-task/collide1"));
  EXPECT_EQ(git(worktree(winner), "rev-parse --abbrev-ref HEAD"), "skw-task/collide1\n");
  EXPECT_FALSE(fs::exists(worktree(loser)));
  // The count of 4 is the main checkout, the two parallel tasks and the winning collider.
  EXPECT_EQ(worktree_count(), 4u);
  // The concurrent adds all went through the exclude file, which still holds ".skarrow/" once.
  EXPECT_EQ(count(read_text(repo + "/.git/info/exclude"), ".skarrow/"), 1u);
}

TEST_F(WorktreeRequest, RemoveKeepsAnythingButDisposableCaches) {
  struct Case {
    std::string task_id;
    std::function<void(const std::string&)> arrange;
    bool kept, ignored_only;
  } cases[] = {
      {"rmclean1", [](const std::string&) {}, false, false},
      {"rmcache1",
       [](const std::string& wt) {
         write_text(wt + "/node_modules/left-pad/index.js", "x");
         write_text(wt + "/.venv/bin/python", "x");
       },
       false, false},
      {"rmbuild1", [](const std::string& wt) { write_text(wt + "/build/out.o", "x"); }, true, true},
      {"rmuntra1", [](const std::string& wt) { write_text(wt + "/new.txt", "x"); }, true, false},
      {"rmmodif1", [](const std::string& wt) { write_text(wt + "/README.md", "edited\n"); }, true, false},
      {"rmcommi1", [](const std::string& wt) { git(wt, "commit -q --allow-empty -m mine"); }, true, false},
      {"rmcomca1",
       [](const std::string& wt) {
         git(wt, "commit -q --allow-empty -m mine");
         write_text(wt + "/node_modules/x.js", "x");
       },
       true, false},
      {"rmcombu1",
       [](const std::string& wt) {
         git(wt, "commit -q --allow-empty -m mine");
         write_text(wt + "/build/out.o", "x");
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task_id);
    ASSERT_TRUE(request("add", c.task_id).ok);
    c.arrange(worktree(c.task_id));
    auto removed = request("remove", c.task_id);
    ASSERT_TRUE(removed.ok) << removed.error.value_or("");
    // A clean worktree or one holding only node_modules or .venv is removed. build output keeps it
    // with ignored_only true, and untracked or modified files keep it with ignored_only false. A
    // new commit keeps it even when the only leftover is a cache, and ignored_only is then true
    // only for build.
    EXPECT_EQ(removed.kept, c.kept);
    EXPECT_EQ(removed.ignored_only, c.ignored_only);
    // The branch is "skw-task/" plus the whole id because every id here is exactly eight
    // characters.
    EXPECT_EQ(removed.branch, "skw-task/" + c.task_id);
    // The worktree directory and its branch exist afterwards exactly when the result says kept.
    EXPECT_EQ(fs::exists(worktree(c.task_id)), c.kept);
    EXPECT_EQ(branch_exists("skw-task/" + c.task_id), c.kept);
  }
}

TEST_F(WorktreeRequest, RepositoryMustBeTheOneSeenAtConnection) {
  const std::string plain = top + "/plain";
  fs::create_directories(plain);
  use_host(plain_host());
  // With no git paths recorded, add reports that the folder is not a git repository, and diff
  // reports the missing-worktree error.
  state->set_git_paths(std::nullopt);
  expect_failure(request("add", "norepo01", plain), "git 레포가 아닙니다");
  expect_failure(request("diff", "norepo01", plain), "worktree 없음");

  const std::string mismatch =
      "git 디렉터리가 연결할 때와 달라 worktree 연산을 거부했습니다(폴더 재연결 필요).";
  state->set_git_paths(GitPaths{repo + "/.git", repo + "/.git"});
  // The recorded paths are the repository's, but the plain folder is outside it, so the request is
  // refused as a mismatch.
  expect_failure(request("add", "norepo01", plain), mismatch);
  state->set_git_paths(GitPaths{top + "/other/.git", top + "/other/.git"});
  // Here the folder is inside the repository, but the recorded paths belong to another one. The
  // request is refused before anything is created under sub.
  expect_failure(request("add", "othrepo1", repo + "/sub"), mismatch);
  EXPECT_FALSE(fs::exists(repo + "/sub/.skarrow"));
  // The folder holding its own git directories needs no match.
  ASSERT_TRUE(request("add", "ownrepo1").ok);
}

TEST_F(WorktreeRequest, DiffAndRemoveNeedAWorktreeOfThisRepository) {
  // Both diff and remove report the missing-worktree error when the location does not exist.
  expect_failure(request("diff", "missing1"), "worktree 없음");
  expect_failure(request("remove", "missing1"), "worktree 없음");

  const std::string mismatch =
      "git 디렉터리가 연결할 때와 달라 worktree 연산을 거부했습니다(폴더 재연결 필요).";
  const std::string foreign = worktree("foreign1");
  fs::create_directories(foreign);
  // A separate repository placed at the worktree location is refused with the mismatch error, and
  // its .git is left in place.
  git(foreign, "init -q");
  expect_failure(request("diff", "foreign1"), mismatch);
  expect_failure(request("remove", "foreign1"), mismatch);
  EXPECT_TRUE(fs::exists(foreign + "/.git"));

  // A plain directory inside the repository is not a worktree either.
  fs::create_directories(worktree("plaindir"));
  // A plain directory at that location is refused the same way and not deleted.
  expect_failure(request("remove", "plaindir"), mismatch);
  EXPECT_TRUE(fs::exists(worktree("plaindir")));
}

TEST_F(WorktreeRequest, DiffFailureNamesTheFirst200UnitsOfGitsOutput) {
  ASSERT_TRUE(request("add", "difffail").ok);
  const std::string wt = worktree("difffail");
  const std::string unknown(64, 'e');
  // A 64-character hexadecimal base that names no commit makes git diff fail.
  write_text(repo + "/.git/worktrees/difffail/skw-base", unknown + "\n");
  std::string message = shell("cd '" + wt + "' && git diff " + unknown);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // The output must be longer than 200 characters, or the cut would not be exercised.
  ASSERT_GT(message.size(), 200u);
  expect_failure(request("diff", "difffail"), "diff 실패: " + message.substr(0, 200));
}

TEST_F(WorktreeRequest, BaseFileThatIsNoCommitIdIsNotPassedToGit) {
  ASSERT_TRUE(request("add", "basefile").ok);
  const std::string wt = worktree("basefile");
  const std::string planted = top + "/written-by-git";
  // The base file holds text shaped like a git option, not a commit id.
  write_text(repo + "/.git/worktrees/basefile/skw-base", "--output=" + planted + "\n");
  write_text(wt + "/README.md", "other\n");
  auto diffed = request("diff", "basefile");
  ASSERT_TRUE(diffed.ok) << diffed.error.value_or("");
  // The diff then goes against HEAD, and the file that option names is never created.
  EXPECT_EQ(diffed.stdout_text, git(wt, "diff HEAD"));
  EXPECT_NE(diffed.stdout_text->find("+other\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(WorktreeRequest, MissingToolProfileRefusesWithExitCode126) {
  ExecHost host = plain_host();
  // The sandbox is switched on, but no tool profile is set on the state.
  host.sandbox = true;
  use_host(std::move(host));
  const std::string refusal =
      "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
      "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";
  // Both ops refuse with the reconnect message and exit code 126. For diff, the worktree directory
  // is created first, so the request gets past the missing-worktree check.
  for (const std::string op : {"add", "diff"}) {
    SCOPED_TRACE(op);
    if (op == "diff") fs::create_directories(worktree("sandbox1"));
    auto result = request(op, "sandbox1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, refusal);
    EXPECT_EQ(result.exit_code, 126);
  }
}

// The whole cycle with git under the tool profile, run by the sandbox stand-in.
class WorktreeSandboxed : public WorktreeRequest {
 protected:
  // SetUp does nothing here, so the test body can make the repository under outside instead of the
  // default temporary directory.
  void SetUp() override {}
  skw::testing::TempDir outside = skw::testing::TempDir::outside_temp_roots();
};

TEST_F(WorktreeSandboxed, AddDiffRemoveCycleUnderTheToolProfile) {
  make_repo(outside.path());
  ExecHost host = plain_host();
  // PATH is limited to the system directories.
  host.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home}};
  host.sandbox = true;
  host.sandbox_program = sandbox_exec_binary();
  use_host(host);
  SandboxPrepHost prep{host.env, home, true, host.sandbox_program};
  // Profiles are built for the repository and its git directories. Only the tool profile is
  // installed on the state, and git runs under it.
  auto setup =
      build_sandbox_setup(repo, prep, GitRepo{{repo + "/.git", repo + "/.git"}, std::nullopt}, std::nullopt);
  ASSERT_TRUE(setup.profiles);
  state->set_tool_profile(setup.profiles->tool);

  auto added = request("add", "sandboxd-1");
  ASSERT_TRUE(added.ok) << added.error.value_or("");
  EXPECT_EQ(read_text(repo + "/.git/worktrees/sandboxd-1/skw-base"), head + "\n");
  write_text(worktree("sandboxd-1") + "/new.txt", "sandboxed\n");
  auto diffed = request("diff", "sandboxd-1");
  ASSERT_TRUE(diffed.ok) << diffed.error.value_or("");
  EXPECT_NE(diffed.stdout_text->find("+sandboxed\n"), std::string::npos);
  // The untracked new.txt keeps the worktree on the first remove.
  auto kept = request("remove", "sandboxd-1");
  ASSERT_TRUE(kept.ok) << kept.error.value_or("");
  EXPECT_EQ(kept.kept, true);
  fs::remove(worktree("sandboxd-1") + "/new.txt");
  // reset -q returns the index to HEAD, so the second remove finds nothing left and deletes the
  // worktree.
  git(worktree("sandboxd-1"), "reset -q");
  auto removed = request("remove", "sandboxd-1");
  ASSERT_TRUE(removed.ok) << removed.error.value_or("");
  EXPECT_EQ(removed.kept, false);
  EXPECT_FALSE(fs::exists(worktree("sandboxd-1")));
  // The branch takes the first eight characters of "sandboxd-1".
  EXPECT_FALSE(branch_exists("skw-task/sandboxd"));
}

}  // namespace
}  // namespace skw::worktree
