/*
 * Table tests for the worktree helpers that work on strings alone: task id validation, branch and
 * location naming, path containment, the remove verdict computed from git status output, and the
 * exclude file update. Status strings use the NUL-separated porcelain form. They are built with
 * the s literal suffix, so embedded '\0' bytes stay part of the string.
 */
#include "skw-bridge-core/src/worktree_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace skw::worktree {
namespace {

using namespace std::string_literals;

TEST(WorktreeTaskId, AcceptsEightToSixtyFourLettersDigitsAndHyphens) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"abcdefgh", true},    {"ABCD-1234", true},
      {"--------", true},    {std::string(64, 'a'), true},
      {"abcdefg", false},    {std::string(65, 'a'), false},
      {"abcd_efgh", false},  {"abcd efgh", false},
      {"abcd/efgh", false},  {"abcd.efgh", false},
      {"", false},           {"abcdefg\xC3\xA9", false},  // é: a letter, but not an ASCII one
      {"abcdefgh\n", false}, {"abcdefgh\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(task_id_ok(c.id), c.ok);
  }
}

TEST(WorktreeNames, BranchTakesTheFirstEightCharactersAndTheLocationTheWholeId) {
  // Only the first eight characters form the branch, so ids sharing that prefix map to the same
  // branch. The worktree request tests rely on this to make adds collide.
  EXPECT_EQ(branch_name("abcdefgh-1234"), "skw-task/abcdefgh");
  EXPECT_EQ(branch_name("abcdefgh"), "skw-task/abcdefgh");
  EXPECT_EQ(branch_name("abcdefgh-9999"), branch_name("abcdefgh-1234"));
  EXPECT_EQ(worktree_location("abcdefgh-1234"), ".skarrow/worktrees/abcdefgh-1234");
}

TEST(WorktreeWithin, ContainmentEndsAtAPathBoundary) {
  struct Case {
    std::string_view child, parent;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},     {"/a/b/", "/a/b", true},  {"/x", "/", true},
      {"/a/b/c", "/a/b/", true}, {"", "", true},           {"/A/b", "/a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " in " + std::string(c.parent));
    EXPECT_EQ(within(c.child, c.parent), c.inside);
  }
}

TEST(WorktreeRemoveVerdict, OnlyDisposableIgnoredPathsAllowRemoval) {
  struct Case {
    std::string status;
    RemoveVerdict verdict;
  } cases[] = {
      {"", RemoveVerdict::Disposable},
      {"\0\0"s, RemoveVerdict::Disposable},
      {"!! node_modules/\0!! .venv/\0"s, RemoveVerdict::Disposable},
      {"!! web/node_modules/\0!! src/__pycache__/\0!! .mypy_cache/\0"s, RemoveVerdict::Disposable},
      {"!! venv\0!! .ruff_cache/\0!! a/.pytest_cache/x.txt\0"s, RemoveVerdict::Disposable},
      {"!! build/\0"s, RemoveVerdict::IgnoredOnly},
      {"!! node_modules/\0!! build/\0"s, RemoveVerdict::IgnoredOnly},
      {"!! node_modules.bak/\0"s, RemoveVerdict::IgnoredOnly},
      {"!! my-venv/\0"s, RemoveVerdict::IgnoredOnly},
      {"!! .env\0"s, RemoveVerdict::IgnoredOnly},
      {"?? new.txt\0"s, RemoveVerdict::Changes},
      {"!! node_modules/\0?? new.txt\0"s, RemoveVerdict::Changes},
      {" M README.md\0"s, RemoveVerdict::Changes},
      {"!!\0"s, RemoveVerdict::Changes},
      {"!! \0"s, RemoveVerdict::IgnoredOnly},
      {"!!x node_modules/\0"s, RemoveVerdict::Changes},
      {"R  new.txt\0old.txt\0"s, RemoveVerdict::Changes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(remove_verdict(c.status), c.verdict);
  }
}

TEST(WorktreeExclude, AddsTheLineOnceWithALineFeedBeforeIt) {
  struct Case {
    std::string old;
    std::optional<std::string> updated;
  } cases[] = {
      {"", ".skarrow/\n"},
      {"*.log\n", "*.log\n.skarrow/\n"},
      {"*.log", "*.log\n.skarrow/\n"},
      {"# git ls-files --others\n*~\n", "# git ls-files --others\n*~\n.skarrow/\n"},
      {"a\n  .skarrow/  \nb\n", std::nullopt},
      {".skarrow/", std::nullopt},
      {"x\r\n.skarrow/\r\n", std::nullopt},
      {".skarrow\n", ".skarrow\n.skarrow/\n"},
      {"/.skarrow/\n", "/.skarrow/\n.skarrow/\n"},
      {"bad \xFF byte", "bad \xFF byte\n.skarrow/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old);
    EXPECT_EQ(exclude_with_worktrees(c.old), c.updated);
  }
}

}  // namespace
}  // namespace skw::worktree
