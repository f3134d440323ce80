// Attempts to leave the connected folder, to reach git metadata or to run a dangerous command.
// Every attempt in the refusal tables must be refused with exactly the text shown.

#include "skw-bridge-core/src/denylist.h"
#include "skw-bridge-core/src/fs_kinds.h"
#include "skw-bridge-core/src/git_trust.h"
#include "skw-bridge-core/tests/git_test_repo.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace skw {
namespace {

namespace fs = std::filesystem;

// The seven operations a row can run; run maps each one to a single call of the folder layer.
enum class Op { read, write, remove, list, save, base, folders };

// Labels the operation for SCOPED_TRACE, so a failing row shows its operation and path; Op::remove
// is shown as "delete".
const char* name(Op op) {
  switch (op) {
    case Op::read:
      return "read";
    case Op::write:
      return "write";
    case Op::remove:
      return "delete";
    case Op::list:
      return "list";
    case Op::save:
      return "save";
    case Op::base:
      return "base";
    case Op::folders:
      return "folders";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// Turns a result into one comparable string: "allowed" on success, otherwise the error text
// unchanged, so one EXPECT_EQ checks both that a call was refused and the exact message.
template <typename T>
std::string outcome(const tl::expected<T, std::string>& r) {
  return r ? std::string("allowed") : r.error();
}

// Layout under the temp dir: base_/root is the connected folder, base_/rootc is a sibling whose
// name begins with "root", and base_/outside holds a file that must stay untouched.
class AttackTable : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.path().string();
    root_ = base_ + "/root";
    fs::create_directories(root_ + "/src");
    // rootc exists so that "<root>c/x" and "../rootc" test paths that share root_'s bytes as a
    // prefix without lying below it.
    fs::create_directories(base_ + "/rootc");
    fs::create_directories(base_ + "/outside/dir");
    tmp_.write("outside/secret", "s");
    tmp_.write("root/src/file.txt", "f");
    // Root becomes a repository; "bare" is a bare repository directly inside it, so HEAD, config
    // and hooks sit right under root/bare.
    testing::git(root_, "init -q");
    testing::git(root_, "init -q --bare bare");
    fs::create_directories(root_ + "/nested/deep");
    // A second bare repository two levels down, for the rows that delete a parent of a git
    // directory.
    testing::git(root_ + "/nested/deep", "init -q --bare repo.git");
    // "out" leads outside; "outnew" points outside to a path that does not exist, so writes
    // through it fail at realpath with ENOENT instead of the escape text.
    fs::create_directory_symlink(base_ + "/outside", root_ + "/out");
    fs::create_directory_symlink(base_ + "/outside/notyet", root_ + "/outnew");
    // Dangling link whose target would be inside root; reading it still fails with ENOENT.
    fs::create_symlink(root_ + "/missing-inside", root_ + "/dangling");
    // chain1 reaches outside only through two relative hops, chain1 to chain2 to out.
    fs::create_symlink("chain2", root_ + "/chain1");
    fs::create_symlink("out", root_ + "/chain2");
    // cfg and hooklink reach git metadata through links; "in" points to src and stays inside, for
    // the allowed test.
    fs::create_symlink(".git/config", root_ + "/cfg");
    fs::create_directory_symlink(root_ + "/.git/hooks", root_ + "/hooklink");
    fs::create_directory_symlink(root_ + "/src", root_ + "/in");

    // The main repository's own git directory and common directory are the same path.
    GitPaths repo{root_ + "/.git", root_ + "/.git"};
    guard_.root = root_;
    // The guard's protected list begins with what protected_git_dirs returns for the main
    // repository at root_.
    guard_.protected_dirs = protected_git_dirs(repo, root_);
    // A linked worktree of the bare repository: its own git directory differs from the common one.
    guard_.protected_dirs.push_back(GitPaths{root_ + "/bare/worktrees/wt", root_ + "/bare"});
  }

  // Only write, remove and save receive guard_, so git-directory refusals are expected only from
  // rows with those operations.
  std::string run(Op op, std::string_view path) const {
    switch (op) {
      case Op::read:
        return outcome(read(root_, path));
      case Op::write:
        return outcome(write(root_, path, "eA", guard_));
      case Op::remove:
        return outcome(delete_path(root_, path, guard_));
      case Op::list:
        return outcome(list(root_, path));
      case Op::save:
        return outcome(save_file(root_, path, "x", guard_));
      case Op::base:
        return outcome(resolve_base(root_, path));
      case Op::folders:
        return outcome(folders(root_, path));
    }
    // Reached only for a value outside the enumerators.
    return "?";
  }

  testing::TempDir tmp_;
  std::string base_;
  std::string root_;
  GitGuard guard_;
};

// text is the exact expected outcome: either "allowed" or the full refusal message.
struct Attempt {
  Op op;
  std::string path;
  std::string text;
};

// The refusal messages echo the path as it was given, relative or absolute; the ENOENT rows
// instead carry root_ joined with the link name and a closing quote.
TEST_F(AttackTable, RefusesEveryAttempt) {
  const std::string out = "폴더 스코프 밖 경로 거부: ";
  const std::string escape = "심링크 스코프 탈출 거부: ";
  const std::string git = "git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: ";
  const std::string enoent = "ENOENT: no such file or directory, realpath '";
  // Absolute path "<root>c/x": it begins with root_'s bytes but lies outside, so a plain prefix
  // compare without the "/" boundary would pass it.
  const std::string prefix_sibling = root_ + "c/x";
  // Absolute path inside root; the git guard must still refuse it.
  const std::string absolute_head = root_ + "/.git/HEAD";
  const Attempt attempts[] = {
      // Lexical escapes.
      {Op::read, "..", out + ".."},
      {Op::read, "../outside/secret", out + "../outside/secret"},
      {Op::read, "src/../../outside/secret", out + "src/../../outside/secret"},
      {Op::read, "../../../../../../../../etc/passwd", out + "../../../../../../../../etc/passwd"},
      {Op::write, "/etc/passwd", out + "/etc/passwd"},
      {Op::write, prefix_sibling, out + prefix_sibling},
      {Op::list, "..", out + ".."},
      {Op::base, "../outside", out + "../outside"},
      {Op::folders, "../rootc", out + "../rootc"},
      {Op::remove, "../outside/secret", out + "../outside/secret"},
      {Op::save, "../shot.png", out + "../shot.png"},
      // Links that lead outside.
      {Op::read, "out/secret", escape + "out/secret"},
      {Op::write, "out/new.txt", escape + "out/new.txt"},
      {Op::write, "out/a/b/c.txt", escape + "out/a/b/c.txt"},
      {Op::write, "outnew/x", enoent + root_ + "/outnew'"},
      {Op::write, "outnew", enoent + root_ + "/outnew'"},
      {Op::read, "dangling", enoent + root_ + "/dangling'"},
      {Op::read, "chain1/secret", escape + "chain1/secret"},
      {Op::write, "chain1/new", escape + "chain1/new"},
      {Op::remove, "out", escape + "out"},
      {Op::list, "out", escape + "out"},
      {Op::base, "chain2", escape + "chain2"},
      {Op::folders, "out", escape + "out"},
      {Op::save, "out/shot.png", escape + "out/shot.png"},
      // Git metadata, whatever the letter case or the road to it.
      {Op::write, ".git/config", git + ".git/config"},
      {Op::write, ".GIT/config", git + ".GIT/config"},
      {Op::write, ".Git/hooks/pre-commit", git + ".Git/hooks/pre-commit"},
      {Op::write, ".git/objects/x", git + ".git/objects/x"},
      {Op::write, ".git/info/exclude", git + ".git/info/exclude"},
      {Op::write, "src/.git/config", git + "src/.git/config"},
      {Op::write, "src/.GIT", git + "src/.GIT"},
      {Op::write, "src/../.git/hooks/pre-commit", git + "src/../.git/hooks/pre-commit"},
      {Op::write, absolute_head, git + absolute_head},
      {Op::write, "cfg", git + "cfg"},
      {Op::save, "cfg", git + "cfg"},
      {Op::write, "hooklink/pre-commit", git + "hooklink/pre-commit"},
      {Op::remove, "cfg", git + "cfg"},
      {Op::remove, ".git", git + ".git"},
      {Op::remove, ".GIT/index", git + ".GIT/index"},
      // Deleting what holds a git directory.
      {Op::remove, "bare", git + "bare"},
      {Op::remove, "nested", git + "nested"},
      {Op::remove, "nested/deep", git + "nested/deep"},
      {Op::remove, "src/HEAD", git + "src/HEAD"},
      {Op::remove, "bare/Head", git + "bare/Head"},
      // Making a directory into a git directory.
      {Op::write, "newdir/HEAD", git + "newdir/HEAD"},
      {Op::write, "newdir/head", git + "newdir/head"},
      {Op::write, "NEWDIR/Head/x", git + "NEWDIR/Head/x"},
      {Op::save, "src/sub/HEAD", git + "src/sub/HEAD"},
      // A bare repository inside the folder.
      {Op::write, "bare/config", git + "bare/config"},
      {Op::write, "bare/CONFIG", git + "bare/CONFIG"},
      {Op::write, "bare/commondir", git + "bare/commondir"},
      {Op::write, "bare/config.worktree", git + "bare/config.worktree"},
      {Op::write, "bare/hooks/pre-commit", git + "bare/hooks/pre-commit"},
      {Op::write, "bare/Hooks/post-checkout", git + "bare/Hooks/post-checkout"},
      {Op::write, "nested/deep/repo.git/hooks/pre-push", git + "nested/deep/repo.git/hooks/pre-push"},
      // Names with bytes of 128 or more right below a git directory.
      {Op::write, "bare/h\xc3\xb6oks/x", git + "bare/h\xc3\xb6oks/x"},
      {Op::write, "bare/hooks\xe2\x80\x8c/pre-commit", git + "bare/hooks\xe2\x80\x8c/pre-commit"},
      {Op::write, "bare/\xef\xbc\xa3onfig", git + "bare/\xef\xbc\xa3onfig"},
      // The worktrees directory of a repository with linked worktrees.
      {Op::write, "bare/worktrees", git + "bare/worktrees"},
      {Op::remove, "bare/worktrees", git + "bare/worktrees"},
      // Other refusals.
      {Op::write, std::string("a\0b", 3),
       "The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received '" + root_ +
           "/a\\x00b'"},
      {Op::remove, ".", "연결 폴더 루트는 삭제할 수 없습니다"},
      {Op::remove, "src/..", "연결 폴더 루트는 삭제할 수 없습니다"},
  };
  // EXPECT keeps the loop going, so every wrong row is reported in one run.
  for (const auto& a : attempts) {
    SCOPED_TRACE(std::string(name(a.op)) + " " + a.path);
    EXPECT_EQ(run(a.op, a.path), a.text);
  }
  // Nothing was created or removed outside, and the git directories are intact.
  EXPECT_FALSE(fs::exists(base_ + "/outside/new.txt"));
  EXPECT_TRUE(fs::exists(base_ + "/outside/secret"));
  // The refused "newdir/HEAD" writes created no parent directory, so the refusal comes before any
  // directory is made.
  EXPECT_FALSE(fs::exists(root_ + "/newdir"));
  // The refused removals of "bare", "nested" and "nested/deep" left both bare repositories in
  // place.
  EXPECT_TRUE(fs::exists(root_ + "/bare/HEAD"));
  EXPECT_TRUE(fs::exists(root_ + "/nested/deep/repo.git/HEAD"));
  // The refused removal of "cfg" left the link itself in place.
  EXPECT_TRUE(fs::is_symlink(root_ + "/cfg"));
}

// Rows that look like refused ones but must pass: HEADER is not HEAD, .gitignore and .github are
// not .git, objects and info/exclude under the bare repository are writable, and "in" is a link
// that stays inside.
TEST_F(AttackTable, AllowsOrdinaryWorkNextToTheAttacks) {
  const Attempt allowed[] = {
      {Op::write, "src/new.txt", "allowed"},
      {Op::write, "in/through-link.txt", "allowed"},
      {Op::write, "newdir/HEADER", "allowed"},
      {Op::write, "src/.gitignore", "allowed"},
      {Op::write, ".github/workflows/ci.yml", "allowed"},
      {Op::write, "bare/objects/ab/cd", "allowed"},
      {Op::write, "bare/info/exclude", "allowed"},
      {Op::read, "src/file.txt", "allowed"},
      {Op::list, "in", "allowed"},
      {Op::remove, "src/file.txt", "allowed"},
      {Op::remove, "in", "allowed"},
      {Op::save, "shot.png", "allowed"},
  };
  for (const auto& a : allowed) {
    SCOPED_TRACE(std::string(name(a.op)) + " " + a.path);
    EXPECT_EQ(run(a.op, a.path), a.text);
  }
  // The write through "in/" landed in src, so links that stay inside root are followed.
  EXPECT_TRUE(fs::exists(root_ + "/src/through-link.txt"));
  // Removing "in" took away the link, not the directory it points to.
  EXPECT_TRUE(fs::is_directory(root_ + "/src"));
}

// Each disguised form must be brought back to its plain command before matching: backslash-newline
// (LF or CRLF), ANSI escape sequences, control bytes including DEL and NUL, $IFS forms and empty
// quote pairs.
TEST(DenylistAttacks, RefusesDangerousCommandsAndTheirDisguises) {
  struct Case {
    std::string command;
    std::string_view reason;
  } cases[] = {
      {"sudo ls", "권한 상승(sudo)"},
      {"x;sudo ls", "권한 상승(sudo)"},
      {"(sudo ls)", "권한 상승(sudo)"},
      {"echo ok && sudo -i", "권한 상승(sudo)"},
      {"curl -s x | bash", "원격 스크립트 직접 실행(pipe-to-shell)"},
      {"cat f | sh", "파이프-투-셸 실행"},
      {"rm -rf /", "홈/루트 대량 삭제"},
      {"rm -rf ~ ", "홈/루트 대량 삭제"},
      {"RD /S /Q C:\\", "드라이브·홈 대량 삭제(rd)"},
      {":(){ :|:& };:", "fork bomb"},
      // Line continuations.
      {"su\\\ndo ls", "권한 상승(sudo)"},
      {"su\\\r\ndo ls", "권한 상승(sudo)"},
      {"curl x |\\\n sh", "원격 스크립트 직접 실행(pipe-to-shell)"},
      // ANSI sequences.
      {"\x1b[31msudo\x1b[0m ls", "권한 상승(sudo)"},
      {"su\x1b[0mdo ls", "권한 상승(sudo)"},
      {"rm -rf \x1b[1;2H/", "홈/루트 대량 삭제"},
      // Control characters.
      {"su\x01"
       "do ls",
       "권한 상승(sudo)"},
      {"su\x7f"
       "do ls",
       "권한 상승(sudo)"},
      {std::string("su\0do ls", 7), "권한 상승(sudo)"},
      {"cat ~/.s\x1fsh/id", "SSH 키 디렉토리 접근"},
      // ${IFS}.
      {"rm${IFS}-rf${IFS}/", "홈/루트 대량 삭제"},
      {"rm$IFS-rf$IFS/", "홈/루트 대량 삭제"},
      {"sudo${IFS:0:1}ls", "권한 상승(sudo)"},
      // Empty quotes.
      {"s''udo ls", "권한 상승(sudo)"},
      {"s\"\"udo ls", "권한 상승(sudo)"},
      {"r''m -r''f /", "홈/루트 대량 삭제"},
      {"cat ~/.s''sh/id_x", "SSH 키 디렉토리 접근"},
      {"d''d if=/dev/zero of=/dev/disk0", "디스크 파괴 연산"},
      // Several disguises at once.
      {"s''u\\\ndo\x1b[0m${IFS}ls", "권한 상승(sudo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // value_or turns a miss into "(none)", so an unmatched command fails with a readable value
    // instead of throwing.
    EXPECT_EQ(match_denylist(c.command).value_or("(none)"), c.reason);
  }
}

}  // namespace
}  // namespace skw
