/*
 * Tests for expand_astral and js_regex::compile. expand_astral rewrites supplementary characters
 * into their two UTF-16 surrogate units. Outside a class each unit becomes its own one-unit class,
 * so a following quantifier binds only to the low unit. Inside a class the two units are listed as
 * separate members, low first, so either one matches alone. A supplementary character at a range
 * end point is refused, and compile reports that refusal after the prefix it puts on every engine
 * error. Matching is compared with RegExp in node through the oracle.
 */
#include "skw-bridge-core/src/js_regex.h"

#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw {
namespace {

namespace json = boost::json;

TEST(ExpandAstral, RewritesSupplementaryCharacters) {
  struct Case {
    const char* name;
    std::u16string pattern;
    std::u16string expanded;
  };
  // A backslash before a supplementary character is dropped. An escaped '[' or ']' neither opens
  // nor closes a class. A trailing backslash, BMP-only text and a lone surrogate pass through
  // unchanged.
  const Case cases[] = {
      {"outside a class", u"a😀+", u"a[\\uD83D][\\uDE00]+"},
      {"inside a class", u"[x😀]", u"[x\\uDE00\\uD83D]"},
      {"escaped outside", u"\\😀", u"[\\uD83D][\\uDE00]"},
      {"escaped inside", u"[\\😀]", u"[\\uDE00\\uD83D]"},
      {"escaped bracket does not open a class", u"\\[😀", u"\\[[\\uD83D][\\uDE00]"},
      {"escaped bracket does not close a class", u"[\\]😀]", u"[\\]\\uDE00\\uD83D]"},
      {"after a class", u"[a]😀", u"[a][\\uD83D][\\uDE00]"},
      {"trailing backslash", u"ab\\", u"ab\\"},
      {"BMP only", u"é[가-힣]\\d", u"é[가-힣]\\d"},
      {"lone surrogate kept",
       u"a\xD83D"
       u"b",
       u"a\xD83D"
       u"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = expand_astral(c.pattern);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(utf::utf16_to_utf8(*out), utf::utf16_to_utf8(c.expanded));
  }
}

TEST(ExpandAstral, RefusesRangeEndPoints) {
  // Each shape puts a supplementary character at one end of a range, including an escaped one at
  // the upper end.
  for (std::u16string pattern : {u"[😀-😎]", u"[a-😀]", u"[😀-z]", u"[a-\\😀]"}) {
    SCOPED_TRACE(utf::utf16_to_utf8(pattern));
    auto out = expand_astral(pattern);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "보충 문자는 문자 클래스 범위의 끝점으로 쓸 수 없습니다");
  }
}

TEST(JsRegexCompile, ErrorTexts) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  // The first error comes from the engine. The second comes from the astral rewrite and carries
  // the same prefix, so compile reports both kinds alike.
  const Case cases[] = {
      {"*a", "정규식이 올바르지 않습니다: Nothing to repeat"},
      {"[😀-😎]", "정규식이 올바르지 않습니다: 보충 문자는 문자 클래스 범위의 끝점으로 쓸 수 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The second argument is the case-folding flag, as MatchesLikeNode passes it.
    auto re = js_regex::compile(c.pattern, false);
    ASSERT_FALSE(re.has_value());
    EXPECT_EQ(re.error(), c.error);
  }
  // Every engine error carries the same prefix.
  for (const char* bad : {"(", "a{2,1}", "[b-a]", "(?<n>a)(?<n>b)"}) {
    SCOPED_TRACE(bad);
    auto re = js_regex::compile(bad, true);
    ASSERT_FALSE(re.has_value());
    // rfind with start position 0 can only find the prefix at the very start, so a result of 0
    // means the error begins with it.
    EXPECT_EQ(re.error().rfind("정규식이 올바르지 않습니다: ", 0), 0u) << re.error();
    // Some engine message must follow the prefix.
    EXPECT_GT(re.error().size(), std::string_view("정규식이 올바르지 않습니다: ").size());
  }
}

// Patterns with supplementary characters match as a script's RegExp without the "u" flag does.
TEST(JsRegexCompile, MatchesLikeNode) {
  // Each pattern is compiled with and without case folding, and every subject is tried against
  // both. This builds the input and the local results in the same order, so index k pairs them.
  const std::vector<std::u16string> patterns = {u"😀+", u"^[😀]$",  u"x[^😀]y", u"\\😀{2}",
                                                u"a😀", u"[😀a]+b", u"é"};
  const std::vector<std::u16string> subjects = {u"😀",
                                                u"😀😀",
                                                u"\xD83D",
                                                u"\xDE00",
                                                u"😀\xDE00\xDE00",
                                                u"x😀y",
                                                u"x\xD83Dy",
                                                u"a😀",
                                                u"A😀",
                                                u"\xD83D\xDE00"
                                                u"a b",
                                                u"É",
                                                u"é",
                                                u"😀😀b",
                                                u"ab",
                                                u"\xDE00\xDE00"};
  json::array input;
  std::vector<bool> ours;
  for (const auto& p : patterns) {
    for (bool icase : {false, true}) {
      auto re = js_regex::compile(utf::utf16_to_utf8(p), icase);
      ASSERT_TRUE(re.has_value()) << re.error();
      for (const auto& s : subjects) {
        input.push_back(
            json::object{{"p", testing::units_json(p)}, {"i", icase}, {"s", testing::units_json(s)}});
        // Only Outcome::found counts as a match; any other outcome is compared as false.
        ours.push_back(re->test(s) == regex::Outcome::found);
      }
    }
  }
  auto expected = testing::node_eval(
      "return input.map((c) => new RegExp(fromUnits(c.p), c.i ? 'i' : '').test(fromUnits(c.s)));", input);
  ASSERT_TRUE(expected.is_array());
  // The counts must agree before index-by-index comparison is meaningful.
  ASSERT_EQ(expected.as_array().size(), ours.size());
  for (std::size_t k = 0; k < ours.size(); ++k) {
    SCOPED_TRACE(json::serialize(input[k]));
    EXPECT_EQ(ours[k], expected.as_array()[k].as_bool());
  }
}

}  // namespace
}  // namespace skw
