/*
 * Exercises the ECMAScript-style regex engine through its public surface: exact compile error
 * texts, exec from a start offset under the sticky and multiline flags, the literals every match
 * must contain, and the step-based stop test with its interval and depth bound. Each test compiles
 * with Regex::compile, checks the result's boolean conversion and then either reads error() or
 * dereferences it to run exec or test on UTF-16 subjects. Outcomes are compared as the found,
 * not_found, stopped and too_deep values rather than caught as exceptions.
 */
#include "skw-platform/src/ecma_regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace skw::regex {
namespace {

// Converts each UTF-16 unit to a char so that patterns can appear in SCOPED_TRACE; only ASCII
// units come through unchanged.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Error texts are compared verbatim, so rewording any message in the compiler breaks this table.
TEST(EcmaRegex, CompileErrorsAreDescribed) {
  struct Case {
    std::u16string pattern;
    std::string flags;
    std::string error;
  } cases[] = {
      {u"(a", "", "Unterminated group"},
      {u"a)", "", "Unmatched ')'"},
      {u"*a", "", "Nothing to repeat"},
      {u"a**", "", "Nothing to repeat"},
      {u"{1}", "", "Nothing to repeat"},
      {u"^*", "", "Nothing to repeat"},
      {u"(?<=a)*", "", "Nothing to repeat"},
      {u"(?a)", "", "Invalid group"},
      {u"[a", "", "Unterminated character class"},
      {u"[z-a]", "", "Range out of order in character class"},
      {u"a{3,1}", "", "numbers out of order in {} quantifier"},
      {u"a\\", "", "\\ at end of pattern"},
      {u"(?<1>a)", "", "Invalid capture group name"},
      {u"(?<a>.)(?<a>.)", "", "Duplicate capture group name"},
      {u"(?<a>.)\\k", "", "Invalid named reference"},
      {u"(?<a>.)\\k<b>", "", "Invalid named capture referenced"},
      {u"(?<a>.)[\\k]", "", "Invalid escape"},
      {u"a", "u", "Unicode mode is not supported"},
      {u"a", "v", "Unicode mode is not supported"},
      {u"a", "ii", "Invalid regular expression flags"},
      {u"a", "x", "Invalid regular expression flags"},
  };
  for (const auto& c : cases) {
    // Failures are labelled as the pattern, a space, a slash and the flags, for example "a{3,1}
    // /".
    SCOPED_TRACE(narrow(c.pattern) + " /" + c.flags);
    auto re = Regex::compile(c.pattern, c.flags);
    ASSERT_FALSE(re);
    EXPECT_EQ(re.error(), c.error);
  }
  // All six accepted flag letters together compile; the "ii" and "x" rows show that a repeated
  // letter or an unknown one is rejected.
  EXPECT_TRUE(Regex::compile(u"a", "dgimsy"));

  // Nesting is bounded so that no pattern can exhaust the native stack.
  std::u16string deep = std::u16string(256, u'(') + u"a" + std::u16string(256, u')');
  // 256 nested groups compile and one more level fails, so the tests pin the nesting limit at
  // exactly 256.
  EXPECT_TRUE(Regex::compile(deep));
  auto too_deep = Regex::compile(u"(" + deep + u")");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "Groups nested too deeply");
}

TEST(EcmaRegex, ExecFromAPositionAndStickySearch) {
  // The optional named group can be absent from a match, so groups[1] is kept as
  // std::optional<Span>; capture_count does not include group 0.
  auto re = Regex::compile(u"a(?<digit>\\d)?", "g");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->capture_count(), 1u);
  EXPECT_EQ(re->capture_names(), std::vector<std::u16string>{u"digit"});

  // Successive searches from the end of the previous match, as a global replace walks a text.
  std::u16string text = u"a1 a a2";
  std::vector<std::pair<Span, std::optional<Span>>> found;
  // Each search resumes at the previous match's end. Every match here consumes at least the "a",
  // so from grows on each pass and the loop ends.
  for (std::size_t from = 0;;) {
    auto r = re->exec(text, from);
    if (r.outcome != Outcome::found) break;
    found.emplace_back(*r.groups[0], r.groups[1]);
    from = r.groups[0]->end;
  }
  ASSERT_EQ(found.size(), 3u);
  // Trace: from 0 the match is "a1" at [0,2) with the digit at [1,2); from 2 the search skips the
  // space and finds "a" at [3,4) with no digit, because a space follows it; from 4 it finds "a2"
  // at [5,7).
  EXPECT_EQ(found[0], std::make_pair(Span{0, 2}, std::optional<Span>(Span{1, 2})));
  EXPECT_EQ(found[1], std::make_pair(Span{3, 4}, std::optional<Span>()));
  EXPECT_EQ(found[2], std::make_pair(Span{5, 7}, std::optional<Span>(Span{6, 7})));
  // A start of 8, past the end of the 7-unit text, gives not_found rather than an error.
  EXPECT_EQ(re->exec(text, 8).outcome, Outcome::not_found);

  auto sticky = Regex::compile(u"a", "y");
  ASSERT_TRUE(sticky);
  // With y the match must begin exactly at from: at 0 the 'b' blocks it, at 1 it succeeds.
  EXPECT_EQ(sticky->exec(u"ba", 0).outcome, Outcome::not_found);
  EXPECT_EQ(sticky->exec(u"ba", 1).outcome, Outcome::found);

  auto anchored = Regex::compile(u"^a", "");
  ASSERT_TRUE(anchored);
  // Without m, ^ holds only at index 0 of the subject, not at from. With m, a search from 1 finds
  // the line start at index 2 after the newline, giving [2,3).
  EXPECT_EQ(anchored->exec(u"aa", 1).outcome, Outcome::not_found);
  auto multiline = Regex::compile(u"^a", "m");
  ASSERT_TRUE(multiline);
  EXPECT_EQ(multiline->exec(u"a\na", 1).groups[0], (Span{2, 3}));
}

TEST(EcmaRegex, LongSubjectsNeedNoDeepStack) {
  // A subject of about a million units checks that greedy, lazy and grouped repetitions run
  // without one native stack frame per character.
  std::u16string line(1'000'000, u'x');
  line += u"foo";
  for (const char16_t* pattern : {u".*foo", u"x*foo", u"[^\\n]*?foo$", u"(?:x)*foo", u"(?:xx)+foo"}) {
    SCOPED_TRACE(narrow(pattern));
    auto re = Regex::compile(pattern, "");
    ASSERT_TRUE(re);
    auto r = re->exec(line);
    ASSERT_EQ(r.outcome, Outcome::found);
    // Every pattern must reach the trailing "foo", so the match ends at 1,000,003, the full
    // subject length.
    EXPECT_EQ(r.groups[0]->end, line.size());
  }
}

// any_of lists strings of which at least one occurs in every match, and an empty list means no
// such string exists. The list is sorted before comparing because its order is not part of the
// contract. An optional unit is expanded ("colou?r" gives both spellings), while "abc\\d+xy"
// reports only one of its two fixed runs.
TEST(EcmaRegex, RequiredLiteralsNeverClaimWhatAMatchCanLack) {
  struct Case {
    std::u16string pattern;
    std::string flags;
    std::vector<std::u16string> literals;
  } cases[] = {
      {u"foo", "", {u"foo"}},
      {u"foo|bar", "", {u"bar", u"foo"}},
      {u"a(b|c)d", "", {u"abd", u"acd"}},
      {u"colou?r", "", {u"color", u"colour"}},
      {u"[ab]c", "", {u"ac", u"bc"}},
      {u"abc\\d+xy", "", {u"abc"}},
      {u"\\d+xyz", "", {u"xyz"}},
      {u"(?:ab){2}", "", {u"abab"}},
      {u"(?:ab){2,}", "", {u"abab"}},
      {u"a(?=bc)", "", {u"a"}},
      {u"(?<=x)y", "", {u"y"}},
      {u"\\bfoo\\b", "", {u"foo"}},
      {u"(a)\\1", "", {u"a"}},
      {u"^(?:x|y)+$", "", {u"x", u"y"}},
      // Nothing certain: optional parts, alternatives without a literal, open classes.
      {u"x*", "", {}},
      {u"(?:abc)?", "", {}},
      {u"a|b*", "", {}},
      {u"a|\\d", "", {}},
      {u".*", "", {}},
      {u"(a)|\\1", "", {}},
      {u"[^a]", "", {}},
      // Ignore case: ASCII letters fold, other letters list every unit that matches them.
      {u"FoO", "i", {u"foo"}},
      {u"k", "i", {u"k"}},
      {u"\u212A", "i", {u"\u212A"}},
      {u"\u017F", "i", {u"\u017F"}},
      {u"\u03C3", "i", {u"\u03A3", u"\u03C2", u"\u03C3"}},
      {u"[k\u212A]x", "i", {u"kx", u"\u212Ax"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.pattern) + " /" + c.flags);
    auto re = Regex::compile(c.pattern, c.flags);
    ASSERT_TRUE(re);
    auto got = re->required_literals().any_of;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.literals);
    // ascii_case_insensitive is expected to be set exactly when the case's flags are "i".
    EXPECT_EQ(re->required_literals().ascii_case_insensitive, c.flags == "i");
  }
}

TEST(EcmaRegex, RequiredLiteralsCompareAsciiCaseInsensitively) {
  auto re = Regex::compile(u"hello", "i");
  ASSERT_TRUE(re);
  const auto& lits = re->required_literals();
  // may_match folds ASCII letters only: "HeLLo" contains "hello", while "hell" lacks the final
  // 'o'.
  EXPECT_TRUE(lits.may_match(u"say HeLLo"));
  EXPECT_FALSE(lits.may_match(u"say hell"));
  // U+212A and U+017F do not match "k" and "s" without the Unicode flag.
  auto ks = Regex::compile(u"ks", "i");
  ASSERT_TRUE(ks);
  EXPECT_FALSE(ks->required_literals().may_match(u"\u212A\u017F"));
  EXPECT_TRUE(ks->required_literals().may_match(u"KS"));
}

// Every row fits 262144 divided by the length, clamped to 1..256: 262144/1025 gives 255,
// 262144/2000 gives 131, and from 262144 units upward the interval is 1.
TEST(EcmaRegex, StopIntervalFollowsTheSubjectLength) {
  struct Case {
    std::size_t length;
    std::uint32_t interval;
  } cases[] = {{0, 256},    {1, 256},    {1024, 256}, {1025, 255},
               {2000, 131}, {262144, 1}, {262145, 1}, {10'000'000, 1}};
  for (const auto& c : cases) EXPECT_EQ(stop_interval(c.length), c.interval) << c.length;
}

TEST(EcmaRegex, StopTestIsAskedEveryIntervalOfSteps) {
  // On a text of n "a"s, "a(?!a)b" gives up every start position (one step each), and at the last
  // one the lookahead's body fails first (one more step): n + 1 steps.
  auto re = Regex::compile(u"a(?!a)b", "");
  ASSERT_TRUE(re);
  struct Case {
    std::size_t length;
    int calls;
  } cases[] = {{1000, 3}, {100, 0}, {300'000, 300'001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    int calls = 0;
    // The callback never returns true and only counts its calls. With 1001 steps and an interval
    // of 256 it is asked at steps 256, 512 and 768, so 3 calls. 101 steps never reach 256, so 0.
    // At 300,000 units the interval is 1, so each of the 300,001 steps asks.
    auto r = re->test(std::u16string(c.length, u'a'), [&] { return ++calls < 0; });
    EXPECT_EQ(r, Outcome::not_found);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(EcmaRegex, CatastrophicPatternIsStopped) {
  // On 40 "a"s with no "b", (a*)*b backtracks exponentially; the callback answers true on its
  // tenth call, so test returns stopped and is not asked again.
  auto re = Regex::compile(u"(a*)*b", "");
  ASSERT_TRUE(re);
  std::u16string subject(40, u'a');
  int calls = 0;
  auto r = re->test(subject, [&] { return ++calls == 10; });
  EXPECT_EQ(r, Outcome::stopped);
  EXPECT_EQ(calls, 10);
  // A stop test that answers false leaves the answer alone.
  auto small = re->exec(u"aab", 0, [] { return false; });
  EXPECT_EQ(small.outcome, Outcome::found);
}

TEST(EcmaRegex, TooManyPendingBacktracksIsTooDeep) {
  // Every iteration of the loop leaves a choice pending (another iteration or the alternative).
  auto re = Regex::compile(u"(?:a|b)*c", "");
  ASSERT_TRUE(re);
  // 600,000 units overflow the bound on pending choices and give too_deep, while 400,000 units and
  // a 'c' fit, so the bound lies between these counts.
  EXPECT_EQ(re->test(std::u16string(600'000, u'a')), Outcome::too_deep);
  EXPECT_EQ(re->test(std::u16string(400'000, u'a') + u"c"), Outcome::found);
  // A stop test does not hide the depth bound.
  EXPECT_EQ(re->test(std::u16string(600'000, u'a'), [] { return false; }), Outcome::too_deep);
  // The engine stays usable afterwards.
  EXPECT_EQ(re->test(u"abc"), Outcome::found);
}

TEST(EcmaRegex, NestedSearchFromAStopTest) {
  // The outer search's stop callback runs a different compiled Regex to completion. groups.size()
  // is 2 because it counts group 0 and the one capture. The outer search stops on the third
  // callback call.
  auto outer = Regex::compile(u"(a*)*b", "");
  auto inner = Regex::compile(u"(x)y", "");
  ASSERT_TRUE(outer && inner);
  int inner_found = 0;
  auto r = outer->test(std::u16string(30, u'a'), [&] {
    inner_found += inner->exec(u"xy").groups.size() == 2 ? 1 : 0;
    return inner_found == 3;
  });
  EXPECT_EQ(r, Outcome::stopped);
  EXPECT_EQ(inner_found, 3);
}

}  // namespace
}  // namespace skw::regex
