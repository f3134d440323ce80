/*
 * Exercises the worktree file helpers against a real temporary directory: the write through a
 * temporary file and rename, the base SHA file, adding ".skarrow/" to a git exclude file,
 * directory creation, the scope check and clean-up of a failed add. Each fixture instance owns a
 * fresh TempDir. at() joins a relative name onto it, so expected error messages can embed exact
 * paths. Error strings are compared in full, in the shape "CODE: description, call 'path'".
 */
#include "skw-bridge-core/src/worktree_fs.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace skw::worktree {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This is the temporary name write_no_follow is expected to use: the target name, ".skw-" and this
// process's id, e.g. "target.skw-4242" for pid 4242. The tests plant links at this exact path or
// check it for leftovers.
std::string temp_name(const std::string& name) { return name + ".skw-" + std::to_string(::getpid()); }

class WorktreeFs : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return (dir.path() / relative).string(); }
  testing::TempDir dir;
};

TEST_F(WorktreeFs, WriteNoFollowReplacesTheFileAndNeverWritesThroughAPlantedLink) {
  dir.write("victim.txt", "keep\n");
  dir.write("target", "old\n");
  // The link planted at the temporary name points at victim.txt. Had the write followed it,
  // victim.txt would hold "new\n" instead of "keep\n".
  fs::create_symlink(at("victim.txt"), at(temp_name("target")));
  ASSERT_TRUE(write_no_follow(dir.path().string(), "target", "new\n"));
  EXPECT_EQ(read_text(at("target")), "new\n");
  EXPECT_EQ(read_text(at("victim.txt")), "keep\n");
  // symlink_status is used so that a link surviving at the temporary name still counts as
  // existing, even if it dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at(temp_name("target")))));
  struct stat st {};
  // lstat is used instead of stat, so a link left at target would show up as a link rather than as
  // the file it points to.
  ASSERT_EQ(::lstat(at("target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // The target itself a link: the link is replaced, its destination untouched.
  fs::create_symlink(at("victim.txt"), at("linked"));
  ASSERT_TRUE(write_no_follow(dir.path().string(), "linked", "x"));
  EXPECT_EQ(read_text(at("victim.txt")), "keep\n");
  EXPECT_FALSE(fs::is_symlink(at("linked")));
  EXPECT_EQ(read_text(at("linked")), "x");
}

TEST_F(WorktreeFs, WriteNoFollowReportsNodeErrorsAndLeavesNoTemporaryFile) {
  fs::create_directories(at("target"));
  auto written = write_no_follow(dir.path().string(), "target", "x");
  ASSERT_FALSE(written);
  // Writing over an existing directory fails only at the rename step, so the message names the
  // temporary path. The next check shows the temporary file was removed after that failure.
  EXPECT_EQ(written.error(),
            "EISDIR: illegal operation on a directory, rename '" + at(temp_name("target")) + "'");
  EXPECT_FALSE(fs::exists(at(temp_name("target"))));

  // The parent directory does not exist, so the failure comes from open and names the temporary
  // path inside the missing directory.
  auto missing = write_no_follow(at("nowhere"), "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "ENOENT: no such file or directory, open '" + at("nowhere/" + temp_name("f")) + "'");
}

TEST_F(WorktreeFs, BaseShaIsWrittenWithALineFeedAndReadBackTrimmed) {
  ASSERT_TRUE(write_base_sha(dir.path().string(), "0123abcd"));
  // The SHA is stored with a trailing line feed and read back without it.
  EXPECT_EQ(read_text(at("skw-base")), "0123abcd\n");
  EXPECT_EQ(read_base_sha(dir.path().string()), "0123abcd");
  // 4097 bytes is refused with nullopt, while exactly 4096 bytes is returned whole. This fixes the
  // limit at 4096 inclusive.
  dir.write("big/skw-base", std::string(4097, 'a'));
  EXPECT_EQ(read_base_sha(at("big")), std::nullopt);
  dir.write("edge/skw-base", std::string(4096, 'a'));
  EXPECT_EQ(read_base_sha(at("edge")), std::string(4096, 'a'));
  fs::create_directories(at("link"));
  // skw-base as a symlink is refused, even though its destination, written above, exists and is
  // readable.
  fs::create_symlink(at("skw-base"), at("link/skw-base"));
  EXPECT_EQ(read_base_sha(at("link")), std::nullopt);
  EXPECT_EQ(read_base_sha(at("none")), std::nullopt);
}

TEST_F(WorktreeFs, ExcludeAddsTheLineOnceAndCreatesInfo) {
  const std::string common = at("git");
  fs::create_directories(common);
  // The common directory has no info directory yet, so the first call creates it and the file. The
  // second call leaves the single line unchanged.
  ASSERT_TRUE(exclude_worktree_dir(common));
  EXPECT_EQ(read_text(at("git/info/exclude")), ".skarrow/\n");
  ASSERT_TRUE(exclude_worktree_dir(common));
  EXPECT_EQ(read_text(at("git/info/exclude")), ".skarrow/\n");

  dir.write("git2/info/exclude", "*.log");
  // Existing content without a trailing line feed gets one before the new line.
  ASSERT_TRUE(exclude_worktree_dir(at("git2")));
  EXPECT_EQ(read_text(at("git2/info/exclude")), "*.log\n.skarrow/\n");

  // An existing line with spaces around it: the file is not rewritten at all.
  dir.write("git3/info/exclude", "  .skarrow/  ");
  ASSERT_TRUE(exclude_worktree_dir(at("git3")));
  // The existing line matches once the surrounding spaces are trimmed, so nothing is appended.
  EXPECT_EQ(read_text(at("git3/info/exclude")), "  .skarrow/  ");

  // Bytes that are not UTF-8 stay as they are.
  dir.write("git4/info/exclude", "caf\xE9\n");
  ASSERT_TRUE(exclude_worktree_dir(at("git4")));
  EXPECT_EQ(read_text(at("git4/info/exclude")), "caf\xE9\n.skarrow/\n");
}

TEST_F(WorktreeFs, ExcludeLeavesLinksAndUnreadableFilesAlone) {
  dir.write("elsewhere/exclude", "mine\n");
  fs::create_directories(at("a/info"));
  fs::create_symlink(at("elsewhere/exclude"), at("a/info/exclude"));
  // The exclude file is a link out of the common directory. The call still reports success, and
  // both the link and its destination are unchanged.
  ASSERT_TRUE(exclude_worktree_dir(at("a")));
  EXPECT_EQ(read_text(at("elsewhere/exclude")), "mine\n");
  EXPECT_TRUE(fs::is_symlink(at("a/info/exclude")));

  fs::create_directories(at("b"));
  fs::create_directory_symlink(at("a/info"), at("b/info"));
  // Here info itself is a directory link into a/info. The call again succeeds without writing
  // through it.
  ASSERT_TRUE(exclude_worktree_dir(at("b")));
  EXPECT_TRUE(fs::is_symlink(at("a/info/exclude")));

  // 1048577 bytes is one byte over 1 MiB. The file is left byte-for-byte unchanged while the call
  // still succeeds.
  const std::string big = std::string(1048577, '#');
  dir.write("c/info/exclude", big);
  ASSERT_TRUE(exclude_worktree_dir(at("c")));
  EXPECT_EQ(read_text(at("c/info/exclude")), big);

  // A link that stays inside the common directory.
  dir.write("e/mine", "mine\n");
  fs::create_directories(at("e/info"));
  fs::create_symlink(at("e/mine"), at("e/info/exclude"));
  // Even a link whose destination stays inside the common directory is left alone and not written
  // through.
  ASSERT_TRUE(exclude_worktree_dir(at("e")));
  EXPECT_EQ(read_text(at("e/mine")), "mine\n");
  EXPECT_TRUE(fs::is_symlink(at("e/info/exclude")));

  // A link that leaves the common directory.
  fs::create_directories(at("d"));
  fs::create_directory_symlink(at("elsewhere"), at("d/info"));
  ASSERT_TRUE(exclude_worktree_dir(at("d")));
  EXPECT_EQ(read_text(at("elsewhere/exclude")), "mine\n");
}

TEST_F(WorktreeFs, ExcludeFailsWhenInfoIsAFile) {
  dir.write("git/info", "not a directory");
  auto result = exclude_worktree_dir(at("git"));
  ASSERT_FALSE(result);
  // Unlike the link cases, a regular file named info is an error: mkdir fails with EEXIST and the
  // message names that path.
  EXPECT_EQ(result.error(), "EEXIST: file already exists, mkdir '" + at("git/info") + "'");
}

TEST_F(WorktreeFs, MakeDirsCreatesAncestorsAndNamesTheFailingDirectory) {
  ASSERT_TRUE(make_dirs(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  // Calling again on an existing directory tree succeeds.
  ASSERT_TRUE(make_dirs(at("a/b/c")));
  dir.write("f", "x");
  EXPECT_EQ(make_dirs(at("f")).error(), "EEXIST: file already exists, mkdir '" + at("f") + "'");
  // The ancestor f is a file, so creation fails with ENOTDIR. The message names the full requested
  // path, not the ancestor that blocked it.
  EXPECT_EQ(make_dirs(at("f/g/h")).error(), "ENOTDIR: not a directory, mkdir '" + at("f/g/h") + "'");
}

TEST_F(WorktreeFs, ScopeCheckRefusesLocationsThatLeaveTheFolder) {
  const std::string folder = at("repo");
  fs::create_directories(folder);
  // A location inside the folder passes. Once .skarrow becomes a link to a directory outside, the
  // same location is refused, and the message names only ".skarrow/worktrees".
  EXPECT_TRUE(check_scope(folder, ".skarrow/worktrees/abcdefgh"));
  fs::create_directories(at("outside"));
  fs::create_directory_symlink(at("outside"), at("repo/.skarrow"));
  EXPECT_EQ(check_scope(folder, ".skarrow/worktrees/abcdefgh").error(),
            "심링크 스코프 탈출 거부: .skarrow/worktrees");
}

TEST_F(WorktreeFs, CleanupRemovesTheTreeButNotWhatLinksPointTo) {
  dir.write("keep/file", "k");
  dir.write("wt/a/b.txt", "x");
  fs::create_directory_symlink(at("keep"), at("wt/link"));
  // Removal deletes the link wt/link itself without descending into keep, whose file survives.
  cleanup_failed_add(at("wt"));
  EXPECT_FALSE(fs::exists(at("wt")));
  EXPECT_EQ(read_text(at("keep/file")), "k");
  cleanup_failed_add(at("wt"));  // already gone: nothing to report
}

}  // namespace
}  // namespace skw::worktree
