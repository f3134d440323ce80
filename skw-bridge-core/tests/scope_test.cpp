/*
 * Tests three path checks on a root folder. lexical_resolve joins a given path onto the root and
 * normalizes it as text, then rejects any result that is neither the root nor below it. safe_from
 * also resolves links in the nearest existing ancestor and compares the outcome with the root's
 * real location. realpath gives errors worded like "ENOENT: …, realpath '<path>'". Each check
 * answers a tl::expected, which the tests fold into one "ok …" or "error …" string so a single
 * comparison checks both the branch and its text.
 */
#include "skw-bridge-core/src/scope.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace skw {
namespace {

namespace fs = std::filesystem;
using Result = tl::expected<std::string, std::string>;
// Prefix of the error for a path whose normalized form lies outside the root.
constexpr std::string_view kOut = "폴더 스코프 밖 경로 거부: ";
// Prefix of the error for a path that is inside the root as text but whose existing part resolves
// through a link to somewhere outside.
constexpr std::string_view kEscape = "심링크 스코프 탈출 거부: ";

// Folding both branches into one string makes a wrong branch show its value or message in the
// failure diff.
std::string text(const Result& r) { return r ? "ok " + *r : "error " + r.error(); }
std::string ok(std::string_view path) { return "ok " + std::string(path); }
// Expected error texts end with the path exactly as the caller gave it, not with the resolved
// path.
std::string error(std::string_view prefix, std::string_view given) {
  return "error " + std::string(prefix) + std::string(given);
}

// "/a/bc" shares the text prefix "/a/b" but is a sibling, so containment must be judged by whole
// components. "a/../../b/d/" traces as /a/b/a, /a/b, /a, /a/b, /a/b/d, and the trailing slash is
// dropped. Absent, empty and "." all name the root itself.
TEST(LexicalResolve, KeepsPathsInsideTheRoot) {
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {"x/../y", ok("/a/b/y")},
      {"..", error(kOut, "..")},
      {"/a/bc", error(kOut, "/a/bc")},
      {"../bc/x", error(kOut, "../bc/x")},
      {"/a/b", ok("/a/b")},
      {"/a/b/", ok("/a/b")},
      {std::nullopt, ok("/a/b")},
      {"", ok("/a/b")},
      {".", ok("/a/b")},
      {"../b/c", ok("/a/b/c")},
      {"a/../../b/d/", ok("/a/b/d")},
      {"/etc/passwd", error(kOut, "/etc/passwd")},
      {"x/../../..", error(kOut, "x/../../..")},
      {"./.git//config", ok("/a/b/.git/config")},
  };
  for (const auto& c : cases) {
    // An absent path is labelled "absent" so each failure names its input.
    SCOPED_TRACE(c.path ? std::string(*c.path) : "absent");
    EXPECT_EQ(text(lexical_resolve("/a/b", c.path)), c.expected);
  }
}

// At "/", ".." stays at "/", so nothing can leave this root and "../.." still lands on it.
TEST(LexicalResolve, TheFileSystemRootHoldsEveryAbsolutePath) {
  EXPECT_EQ(text(lexical_resolve("/", "etc/passwd")), ok("/etc/passwd"));
  EXPECT_EQ(text(lexical_resolve("/", "../..")), ok("/"));
}

// Before each test this builds root/sub/deep, root/file.txt and outside/secret. It then adds
// links: out (absolute, to outside), in (to sub), rel_out (relative, to ../outside), dangling,
// chain1 to chain2 to out, inchain to in, the loop pair loop1 and loop2, and rootlink (beside
// root, pointing at it).
class SafeFrom : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (tmp_.path() / "root").string();
    outside_ = (tmp_.path() / "outside").string();
    fs::create_directories(root_ + "/sub/deep");
    fs::create_directories(outside_);
    tmp_.write("root/file.txt", "x");
    tmp_.write("outside/secret", "s");
    fs::create_directory_symlink(outside_, root_ + "/out");
    fs::create_directory_symlink(root_ + "/sub", root_ + "/in");
    // A relative target is read from the link's own folder, root, so this still reaches outside.
    fs::create_directory_symlink("../outside", root_ + "/rel_out");
    // The link exists but its target does not, so resolving it fails instead of being treated as a
    // missing tail.
    fs::create_symlink(outside_ + "/missing", root_ + "/dangling");
    fs::create_symlink("chain2", root_ + "/chain1");
    fs::create_symlink("out", root_ + "/chain2");
    fs::create_symlink("in", root_ + "/inchain");
    fs::create_symlink("loop2", root_ + "/loop1");
    fs::create_symlink("loop1", root_ + "/loop2");
    fs::create_directory_symlink(root_, tmp_.path() / "rootlink");
  }

  testing::TempDir tmp_;
  std::string root_;
  std::string outside_;
};

// "sub/new/deeper.txt" and "file.txt/x" pass because their nearest existing ancestors (sub,
// file.txt) lie inside; the ancestor's type does not matter. "out/not/yet/there" is refused
// because its nearest existing ancestor, out, resolves outside. A dangling link fails with
// realpath's error naming the link, even with a child path after it. "../outside/secret" gets the
// lexical prefix, not the link one.
TEST_F(SafeFrom, ChecksTheNearestExistingAncestorThroughLinks) {
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {"sub/deep", ok(root_ + "/sub/deep")},
      {"sub/new/deeper.txt", ok(root_ + "/sub/new/deeper.txt")},
      {"file.txt/x", ok(root_ + "/file.txt/x")},
      {std::nullopt, ok(root_)},
      {"in/deep/x", ok(root_ + "/in/deep/x")},
      {"inchain/deep", ok(root_ + "/inchain/deep")},
      {"out", error(kEscape, "out")},
      {"out/secret", error(kEscape, "out/secret")},
      {"out/not/yet/there", error(kEscape, "out/not/yet/there")},
      {"rel_out/secret", error(kEscape, "rel_out/secret")},
      {"chain1/secret", error(kEscape, "chain1/secret")},
      {"dangling", "error ENOENT: no such file or directory, realpath '" + root_ + "/dangling'"},
      {"dangling/child", "error ENOENT: no such file or directory, realpath '" + root_ + "/dangling'"},
      {"loop1", "error ELOOP: too many symbolic links encountered, realpath '" + root_ + "/loop1'"},
      {"../outside/secret", error(kOut, "../outside/secret")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? std::string(*c.path) : "absent");
    EXPECT_EQ(text(safe_from(root_, c.path)), c.expected);
  }
}

// The answer keeps the rootlink spelling, but containment is judged against the root's real
// location. Otherwise a resolved sub/x, which lies under root and not under rootlink, would count
// as an escape.
TEST_F(SafeFrom, ComparesWithTheRealRootWhenTheRootIsALink) {
  std::string link_root = (tmp_.path() / "rootlink").string();
  EXPECT_EQ(text(safe_from(link_root, "sub/x")), ok(link_root + "/sub/x"));
  EXPECT_EQ(text(safe_from(link_root, "out/secret")), error(kEscape, "out/secret"));
}

// The error names the root itself, not the joined root/x.
TEST_F(SafeFrom, AMissingRootFailsWithItsRealpathError) {
  std::string missing = (tmp_.path() / "gone").string();
  EXPECT_EQ(text(safe_from(missing, "x")),
            "error ENOENT: no such file or directory, realpath '" + missing + "'");
}

// The explicit length 11 keeps the NUL and "/secret" in the string; without it the string would
// stop at "out". The answer also keeps the NUL byte.
TEST_F(SafeFrom, APathWithANulByteIsJudgedByItsExistingAncestor) {
  // The kernel never sees the part after the NUL; the ancestor walk treats it as missing.
  std::string path("out\0/secret", 11);
  EXPECT_EQ(text(safe_from(root_, std::string_view(path))), ok(root_ + "/" + path));
}

// A link inside the path is followed to real/dir. A missing last component fails with ENOENT
// naming the path as given. An embedded NUL is refused, with the byte shown as \x00.
TEST(Realpath, ResolvesLinksOrGivesTheNodeError) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "real/dir");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  std::string base = tmp.path().string();
  EXPECT_EQ(text(realpath(base + "/link/dir")), ok(base + "/real/dir"));
  EXPECT_EQ(text(realpath(base + "/link/nope")),
            "error ENOENT: no such file or directory, realpath '" + base + "/link/nope'");
  // The count 4 keeps "/a", NUL and "b"; without it the appended part would end at "/a".
  std::string with_nul = base + std::string("/a\0b", 4);
  EXPECT_EQ(text(realpath(with_nul)),
            "error The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received '" +
                base + "/a\\x00b'");
}

}  // namespace
}  // namespace skw
