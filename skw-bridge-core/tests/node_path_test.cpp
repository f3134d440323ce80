/*
 * Checks node_path's POSIX path functions against Node's path.posix. A table of hand-picked
 * corners and join's handling of empty parts are checked by hand. Three random comparisons send
 * thousands of paths, built by RandomText from path_pieces, through testing::node_eval and compare
 * each answer. Paths mix separators, dot segments, dotted names, multi-byte characters and a
 * backslash, which POSIX treats as an ordinary character.
 */
#include "skw-bridge-core/src/node_path.h"

#include "skw-bridge-core/tests/random_text.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw::node_path {
namespace {

namespace json = boost::json;

std::vector<std::string> path_pieces() {
  return {"/",   "/",  "//",  ".",  ".",  "..",       "...",
          "a",   "b",  "c.d", ".e", "x.", "\xC3\xA9", "\xF0\x9F\x98\x80",
          "%2e", "\\", " ",   "~",  "-",  "_"};
}

// Random relative-or-absolute paths, with a few fixed corners first.
std::vector<std::string> sample_paths(std::uint32_t seed, std::size_t count) {
  // The 18 fixed corners always come first, so a count below 18 still returns all of them.
  std::vector<std::string> out = {"",    "/",   "//",  "///",    ".",        "..",
                                  "./",  "../", "/..", "/../..", "a/..",     "a/../..",
                                  "..a", "a..", ".a.", "a.b.",   "/a//b///", "a/./b/."};
  testing::RandomText random(seed);
  auto pieces = path_pieces();
  while (out.size() < count) out.push_back(random.text(pieces, 9));
  return out;
}

// An empty path becomes /.
std::string absolute(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

json::array strings(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

// To note: .. above the root is dropped in absolute paths but kept in relative ones,
// relative("/ab","/a") shows only whole segments match, and a name starting with a dot has no
// extension.
TEST(NodePath, HandPickedCases) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {normalize("a/../../b"), "../b"},
      {normalize("/a/../../b"), "/b"},
      {normalize("a/."), "a"},
      {normalize("./"), "./"},
      {normalize(""), "."},
      {normalize("//a//b/"), "/a/b/"},
      {resolve("/root", "x/../y/"), "/root/y"},
      {resolve("/root", "/etc/"), "/etc"},
      {resolve("/", ""), "/"},
      {resolve("/root/", ""), "/root"},
      {resolve("/root", "../../.."), "/"},
      {relative("/a/b", "/a/c/d"), "../c/d"},
      {relative("/a", "/a/b"), "b"},
      {relative("/", "/x"), "x"},
      {relative("/a/b", "/a/b/"), ""},
      {relative("/a/b/c", "/"), "../../.."},
      {relative("/ab", "/a"), "../a"},
      {dirname("/a/b/"), "/a"},
      {dirname("a"), "."},
      {dirname("/a"), "/"},
      {dirname("//a"), "//"},
      {dirname(""), "."},
      {basename("/a/b/"), "b"},
      {basename("/"), ""},
      {basename(""), ""},
      {extname("a.tar.gz"), ".gz"},
      {extname(".bashrc"), ""},
      {extname("a."), "."},
      {extname(".."), ""},
      {extname("..."), "."},
      {extname("a.b/"), ".b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Node's join skips empty parts; this one keeps them, so they are checked by hand.
TEST(NodePath, JoinKeepsEmptyParts) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{"a", ""}, "a/"}, {{"a", "", "b"}, "a/b"}, {{"", "a"}, "/a"},      {{"", ""}, "/"}, {{""}, "."},
      {{}, "."},         {{"/x", "", ""}, "/x/"}, {{"a", "", ".."}, "."},
  };
  // {"a",""} keeps a trailing slash and {"",""} yields /, where Node would give a and . instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.parts));
    EXPECT_EQ(join(c.parts), c.want);
  }
}

TEST(NodePath, SingleArgumentFunctionsAgreeWithNode) {
  auto paths = sample_paths(1, 1500);
  // One Node call returns normalize, dirname, basename and extname for every path at once.
  auto answer = testing::node_eval(R"JS(
    const p = require('path').posix;
    return input.map((s) => [p.normalize(s), p.dirname(s), p.basename(s), p.extname(s)]);
  )JS",
                                   strings(paths));
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& want = answer.as_array()[i].as_array();
    SCOPED_TRACE("path: " + paths[i]);
    EXPECT_EQ(normalize(paths[i]), want[0].as_string());
    EXPECT_EQ(dirname(paths[i]), want[1].as_string());
    EXPECT_EQ(basename(paths[i]), want[2].as_string());
    EXPECT_EQ(extname(paths[i]), want[3].as_string());
  }
}

// With absolute bases the working directory never matters, so Node's answers are ours.
TEST(NodePath, ResolveAndRelativeAgreeWithNodeOnAbsoluteBases) {
  // Each pair checks resolve on the first path made absolute with the second as given, and
  // relative from that base to the second made absolute.
  auto firsts = sample_paths(2, 1500);
  auto seconds = sample_paths(3, 1500);
  json::array pairs;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    pairs.push_back(json::array{json::string(absolute(firsts[i])), json::string(seconds[i]),
                                json::string(absolute(seconds[i]))});
  }
  auto answer = testing::node_eval(R"JS(
    const p = require('path').posix;
    return input.map(([base, q, to]) => [p.resolve(base, q), p.relative(base, to)]);
  )JS",
                                   pairs);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& in = pairs[i].as_array();
    const auto& want = answer.as_array()[i].as_array();
    std::string base(in[0].as_string()), q(in[1].as_string()), to(in[2].as_string());
    SCOPED_TRACE("base: " + base + " path: " + q + " to: " + to);
    EXPECT_EQ(resolve(base, q), want[0].as_string());
    EXPECT_EQ(relative(base, to), want[1].as_string());
  }
}

TEST(NodePath, JoinAgreesWithNodeWithoutEmptyParts) {
  testing::RandomText random(4);
  auto pieces = path_pieces();
  std::vector<std::vector<std::string>> lists;
  json::array input;
  while (lists.size() < 1500) {
    std::vector<std::string> parts;
    // Empty parts are dropped before use, since join keeps them where Node skips them; a list may
    // still hold no parts at all.
    for (std::size_t n = random.below(5); n > 0; --n) {
      std::string part = random.text(pieces, 4);
      if (!part.empty()) parts.push_back(part);
    }
    input.push_back(strings(parts));
    lists.push_back(std::move(parts));
  }
  auto answer =
      testing::node_eval("return input.map((parts) => require('path').posix.join(...parts));", input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::vector<std::string_view> parts(lists[i].begin(), lists[i].end());
    SCOPED_TRACE(::testing::PrintToString(parts));
    EXPECT_EQ(join(parts), answer.as_array()[i].as_string());
  }
}

}  // namespace
}  // namespace skw::node_path
