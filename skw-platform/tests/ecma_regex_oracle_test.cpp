// Differential tests of the regular-expression engine against node: for every pattern and
// subject, whether it compiles, whether it matches and where its groups are must be what
// `new RegExp(pattern, flags).exec(subject)` says.

#include "skw-platform/src/ecma_regex.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace skw::regex {
namespace {

namespace json = boost::json;
using testing::units_json;

// One pattern with its flags and the subjects it is searched in; both sides search each subject
// from index 0 with the same compiled pattern.
struct Case {
  std::u16string pattern;
  std::string flags;
  std::vector<std::u16string> subjects;
};

// Runs in node with input bound to the JSON array that compare_with_node builds. The added 'd'
// flag makes exec report start and end indices for every group, and lastIndex is reset so each
// search starts at 0. A refused pattern yields {error}, with surrogate units in the message
// replaced by '?'. Otherwise m holds one entry per subject: null for no match, else a [start, end]
// pair or null for each group.
constexpr std::string_view kOracle = R"JS(
return input.map(({p, f, s}) => {
  let re;
  try {
    re = new RegExp(fromUnits(p), f + 'd');
  } catch (e) {
    return {error: e.message.replace(/[\ud800-\udfff]/g, '?')};
  }
  return {m: s.map((u) => {
    re.lastIndex = 0;
    const m = re.exec(fromUnits(u));
    return m ? m.indices.map((x) => (x ? [x[0], x[1]] : null)) : null;
  })};
});
)JS";

std::string show(std::u16string_view text) {
  std::ostringstream out;
  for (char16_t u : text) {
    if (u >= 0x20 && u < 0x7F) {
      out << static_cast<char>(u);
    } else {
      out << "\\u{" << std::hex << static_cast<unsigned>(u) << std::dec << "}";
    }
  }
  return out.str();
}

// Counters the tests hold to thresholds, so a run that compares little cannot pass. refused counts
// patterns node rejects, matches the subjects node finds a match in, too_deep the searches the
// engine gave up on, and prefiltered the non-matches that the required-literal check alone would
// reject.
struct Tally {
  std::size_t patterns = 0;
  std::size_t refused = 0;
  std::size_t runs = 0;
  std::size_t matches = 0;
  std::size_t too_deep = 0;
  std::size_t prefiltered = 0;
};

// Runs every case through node and the engine and reports each disagreement.
Tally compare_with_node(const std::vector<Case>& cases) {
  // All cases go to node in one call, and the position of each answer ties it back to its case by
  // index.
  json::array input;
  for (const auto& c : cases) {
    json::array subjects;
    for (const auto& s : c.subjects) subjects.push_back(units_json(s));
    input.push_back(json::object{{"p", units_json(c.pattern)}, {"f", c.flags}, {"s", subjects}});
  }
  json::value expected = testing::node_eval(kOracle, input);
  Tally tally;
  // A wrong shape means the oracle failed as a whole. Returning zero counts makes the callers'
  // thresholds fail too.
  if (!expected.is_array() || expected.as_array().size() != cases.size()) {
    ADD_FAILURE() << "node gave no answer per case";
    return tally;
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const auto& want = expected.as_array()[k].as_object();
    SCOPED_TRACE("/" + show(c.pattern) + "/" + c.flags);
    ++tally.patterns;
    auto re = Regex::compile(c.pattern, c.flags);
    // For a refused pattern only the refusal must agree, not the message.
    if (want.contains("error")) {
      ++tally.refused;
      EXPECT_FALSE(re) << "node refuses it: " << json::serialize(want.at("error"));
      continue;
    }
    if (!re) {
      ADD_FAILURE() << "refused by the engine only: " << re.error();
      continue;
    }
    const auto& results = want.at("m").as_array();
    for (std::size_t j = 0; j < c.subjects.size(); ++j) {
      const std::u16string& subject = c.subjects[j];
      SCOPED_TRACE("subject \"" + show(subject) + "\"");
      ++tally.runs;
      SearchResult got = re->exec(subject);
      // Searches the engine abandons as too deep are counted and skipped, not compared; the
      // hand-picked tests require that none occur.
      if (got.outcome == Outcome::too_deep) {
        ++tally.too_deep;
        continue;
      }
      const auto& m = results[j];
      if (m.is_null()) {
        EXPECT_EQ(got.outcome, Outcome::not_found);
        // On a non-match the prefilter may reject the subject, and counting these shows it does
        // real work.
        if (!re->required_literals().may_match(subject)) ++tally.prefiltered;
        continue;
      }
      ++tally.matches;
      // On a match the prefilter must never reject, because that would turn a match into a miss.
      EXPECT_TRUE(re->required_literals().may_match(subject))
          << "the prefilter would skip a matching subject";
      if (got.outcome != Outcome::found) {
        ADD_FAILURE() << "node finds " << json::serialize(m);
        continue;
      }
      const auto& groups = m.as_array();
      if (got.groups.size() != groups.size()) {
        ADD_FAILURE() << "group count " << got.groups.size() << " vs " << groups.size();
        continue;
      }
      // Groups compare as start and end offsets in UTF-16 units, and a group that took no part is
      // null in node and empty here. For example, /(a)|b/ on "b" gives group 0 as {0, 1} and group
      // 1 as empty.
      for (std::size_t g = 0; g < groups.size(); ++g) {
        std::optional<Span> node_span;
        if (!groups[g].is_null()) {
          node_span = Span{groups[g].as_array()[0].to_number<std::size_t>(),
                           groups[g].as_array()[1].to_number<std::size_t>()};
        }
        EXPECT_EQ(got.groups[g], node_span) << "group " << g;
      }
    }
  }
  return tally;
}

// The patterns below are written as UTF-8 literals and converted to the UTF-16 units both engines
// work on.
std::u16string u16(std::string_view utf8) { return utf::utf8_to_utf16(utf8); }

// ---- hand-picked cases ----

TEST(EcmaRegexOracle, HandPickedSyntaxAndSemantics) {
  // Each pattern runs with no flags and with i against the same short subjects, which hold the
  // characters the patterns use: braces, backslashes, control letters and digits. Most patterns
  // sit on edges of the web-compatibility grammar, such as broken quantifiers, unknown escapes,
  // stray brackets, legacy octal and odd group names. Whether each is accepted and how it matches
  // is whatever node says.
  const std::vector<std::u16string> common = {
      u"",     u"a",     u"ab",     u"abc",    u"aaa",  u"xyz",   u"A",    u"{",    u"}",     u"]",  u"\\",
      u"\\c",  u"c",     u"k",      u"k<a>",   u"8",    u"9",     u"\x01", u"\x0a", u"\n",    u"a{", u"a{1",
      u"a{1,", u"x{,2}", u"\u0011", u"\u001f", u"\\c*", u"u{41}", u"uuuu", u"x4",   u"\u00ff"};
  const char* patterns[] = {
      // web-compatibility grammar
      "]",
      "{",
      "}",
      "a{",
      "a{1",
      "a{1,",
      "x{,2}",
      "{1}",
      "{1,}",
      "{1,2}",
      "a{1}{",
      "a{2,1}",
      "a{1,2}{",
      "\\c",
      "\\c1",
      "[\\c1]",
      "[\\c_]",
      "[\\c*]",
      "\\cJ",
      "\\cj",
      "\\c*",
      "[\\c]",
      "\\k",
      "\\k<a>",
      "(?<a>x)\\k<a>",
      "(?<a>x)\\k<b>",
      "(?<a>x)\\k",
      "(?<a>x)[\\k]",
      "\\8",
      "\\9",
      "\\1",
      "(a)\\10",
      "(a)\\2",
      "\\01",
      "\\012",
      "\\377",
      "\\400",
      "\\0",
      "\\08",
      "[\\1]",
      "[\\8]",
      "[\\0]",
      "\\x4",
      "\\x41",
      "\\u12",
      "\\u0041",
      "\\u{41}",
      "\\u{4}",
      "(?=a)*",
      "(?=a){2}",
      "(?!a)+",
      "(?<=a)*",
      "(?<!a)?",
      "^*",
      "$+",
      "\\b+",
      "\\B{2}",
      "a**",
      "a+*",
      "a??",
      "a*?",
      "a{0}",
      "[z-a]",
      "[\\d-z]",
      "[a-\\d]",
      "[\\w-]",
      "[-a]",
      "[a-]",
      "[--]",
      "(?:)",
      "()",
      "(|)",
      "a|",
      "|",
      "(",
      ")",
      "a)",
      "(?",
      "(?a)",
      "(?i:a)",
      "[",
      "[a",
      "[]",
      "[^]",
      "[]a",
      "[^]a",
      "a{99999999999}",
      "a{2147483648,2147483647}",
      "a{0,99999999999}",
      "\\/",
      "/",
      "\\",
      "a\\",
      "[\\",
      "\\B",
      "[\\B]",
      "[\\b]",
      "\\-",
      "[\\-]",
      "\\p{L}",
      "\\P",
      "\\a",
      "\\e",
      "\\q",
      "\\z",
      "\\Z",
      "\\A",
      "\\_",
      "\\ ",
      "(?<a>.)(?<a>.)",
      "(?<1a>x)",
      "(?<$>x)\\k<$>",
      "(?<_a1>x)",
      "(?<a\\u0062>x)\\k<ab>",
      "(?<\\u{61}>x)\\k<a>",
      "(?<a>x)|(?<b>y)",
      "(?<>x)",
      "(?<a",
      "(?<a>x",
      "\\k<a",
      "(?<a>)\\k<a",
      "(?=)",
      "(?!)",
      "(?<=)",
      "(?<!)",
      "x(?=y)",
      "*a",
      "+",
      "?",
      "a|*",
      "(*)",
      "[a-z-0]",
      "[\\s-\\d]",
      "[\\u0041-\\u005A]",
      "[\\x41-Z]",
      "[\\cA-\\cZ]",
      "\\ca\\cz\\c@",
  };
  std::vector<Case> cases;
  for (const char* p : patterns) {
    for (const char* f : {"", "i"}) cases.push_back({u16(p), f, common});
  }
  Tally t = compare_with_node(cases);
  // More than 20 refusals and more than 100 matches confirm that both the error path and the match
  // path were actually compared.
  EXPECT_GT(t.refused, 20u);
  EXPECT_GT(t.matches, 100u);
  EXPECT_EQ(t.too_deep, 0u);
}

TEST(EcmaRegexOracle, HandPickedMatching) {
  // Starts with practical patterns that parse compiler messages or flag shell commands. Then come
  // backtracking into quantified groups, captures reset on each iteration, backreferences to unset
  // groups, and lookbehind capturing right to left. Last are case-insensitive folding of letters
  // such as the Kelvin sign, long s, sharp s, sigma and dotted I, and the white-space,
  // line-terminator and word-boundary rules.
  std::vector<Case> cases = {
      {u"^(.+?)\\((\\d+),(\\d+)\\):\\s+(error|warning)\\s+([A-Z]+\\d+):\\s+(.*)$",
       "",
       {u"src/a.ts(12,5): error TS2322: Type 'x' is not assignable.", u"b.ts(1,1): warning TS1: w",
        u"x(1,2): note TS1: n", u"(1,2): error TS1: e", u"a(b)(3,4): error X12:  tail  "}},
      {u"^[a-zA-Z0-9-]{8,64}$", "", {u"abcd-123", u"abc", u"abcdefg_", u"0123456789abcdef0123456789abcdef"}},
      {u"(^|[;&|(]|\\s)sudo\\s", "", {u"sudo ls", u"echo;sudo rm", u"pseudo x", u"(sudo\tx)", u"sudo"}},
      {u"(curl|wget)\\s[^|]*\\|\\s*(sh|bash|zsh)\\b",
       "",
       {u"curl -s x | sh", u"wget a|bashful", u"curl x|zsh"}},
      {u"\\brm\\s+-\\w*\\s+(\\/|~|\\$HOME|\\$\\{HOME\\})(\\s|$)",
       "",
       {u"rm -rf /", u"rm -rf ~/x", u"rm -r ${HOME}"}},
      {u"\\b(rd|rmdir)\\s+(\\/s\\b[^&|]*\\s)?(\\/q\\s+)?(\\/"
       u"s\\s+)?[\"']?([a-z]:\\\\?|%(systemdrive|userprofile|"
       u"homepath)%\\\\?)[\"']?(\\s|$)",
       "i",
       {u"RD /S /Q C:\\", u"rmdir /s \"%USERPROFILE%\"", u"rd x", u"RMDIR /Q /S d: "}},
      {u"\\x1b\\[[0-9;?]*[ -/]*[@-~]", "", {u"\x1b[0m", u"a\x1b[1;31mb", u"\x1b[?25h", u"\x1b["}},
      {u"\\$\\{IFS\\b[^}]*\\}|\\$IFS\\b", "", {u"a${IFS}b", u"$IFS9", u"$IFSx", u"${IFS:0:1}"}},
      {u"[\\uD83D][\\uDE00]+", "", {u"\U0001F600", u"\U0001F600\U0001F600", u"\xD83D\xDE00\xDE00", u"x"}},
      {u"zaacbbbcac", "", {u"zaacbbbcac"}},
      {u"z((a+)?(b+)?(c))*", "", {u"zaacbbbcac"}},
      {u"(a*)*", "", {u"b", u"aab"}},
      {u"(a*)b\\1+", "", {u"baaaac"}},
      {u"(?=(a+))", "", {u"baaabac"}},
      {u"(?=(a+))a*b\\1", "", {u"baaabac"}},
      {u"(.*?)a(?!(a+)b\\2c)\\2(.*)", "", {u"baaabaac"}},
      {u"(a)|b", "", {u"b", u"a"}},
      {u"(?:(a)|b)*", "", {u"ab", u"ba", u"aba"}},
      {u"(?:(a)|(b))+", "", {u"ab", u"ba"}},
      {u"(a?)*", "", {u"aa", u"b"}},
      {u"(a|)*b", "", {u"aab", u"b"}},
      {u"(?:a?)+?b", "", {u"aab"}},
      {u"(a*)+", "", {u"b", u"aaa"}},
      {u"(a*?)+?x", "", {u"aax"}},
      {u"(\\2a|(b))+", "", {u"bba", u"baba"}},
      {u"(\\1a|b)+", "", {u"bab"}},
      {u"(?:(a)\\1)+", "", {u"aaaa", u"aa"}},
      {u"(?:x(\\d)?)*", "", {u"x1xx2"}},
      {u"(?<=(\\d+)(\\d+))$", "", {u"1053"}},
      {u"(?<=\\$\\d+(\\.\\d*)?)\\b\\d+", "", {u"$10.53", u"$10.5x"}},
      {u"(?<=(a)\\1)b", "", {u"aab", u"ab"}},
      {u"(?<=\\1(a))b", "", {u"aab", u"ab"}},
      {u"(?<!a)b", "", {u"ab", u"cb", u"b"}},
      {u"(?<=^|,)\\w+", "", {u"ab,cd", u"  x"}},
      {u"(?<=a(?=b)b)c", "", {u"abc", u"ac"}},
      {u"(?<=(?<!x)a+)b", "", {u"xaab", u"ab", u"xab"}},
      {u"(?<=([ab]+)([bc]+))$", "", {u"abbc"}},
      {u"(?<=(\\w){3})x", "", {u"abcx"}},
      {u"(?<=a{2,3}?)b", "", {u"aaab"}},
      {u"(?=(\\w+))\\1:", "", {u"abc:", u"ab c:"}},
      {u"(?!(a))\\1b", "", {u"b", u"ab"}},
      {u"\\1(a)", "", {u"aa"}},
      {u"(?:(a)|b)\\1c", "", {u"bc", u"aac"}},
      {u"\\u212A", "i", {u"k", u"K", u"\u212A"}},
      {u"k", "i", {u"\u212A", u"K"}},
      {u"\u017F", "i", {u"s", u"S", u"\u017F"}},
      {u"s", "i", {u"\u017F"}},
      {u"\u00DF", "i", {u"SS", u"\u1E9E", u"\u00DF"}},
      {u"[a-z]", "i", {u"\u212A", u"\u017F", u"Q"}},
      {u"\\w", "i", {u"\u017F", u"\u212A"}},
      {u"\\W", "i", {u"\u017F", u"s", u"S"}},
      {u"[^k]", "i", {u"K", u"\u212A"}},
      {u"\u03C3", "i", {u"\u03C2", u"\u03A3"}},
      {u"[^\u03C3]", "i", {u"\u03A3", u"\u03C2"}},
      {u"\u0130", "i", {u"i", u"I", u"\u0130"}},
      {u"\u0131", "i", {u"I", u"i"}},
      {u"\u00B5", "i", {u"\u03BC", u"\u039C"}},
      {u"\u00FF", "i", {u"\u0178"}},
      {u"(a)\\1", "i", {u"aA", u"Aa"}},
      {u"(\u03C3)\\1", "i", {u"\u03C3\u03C2", u"\u03A3\u03C3"}},
      {u"\\s", "", {u"\uFEFF", u"\u180E", u"\u0085", u"\u00A0", u"\u3000", u"\u200B", u"\u2029"}},
      {u"^.$", "", {u"\n", u"\r", u"\u2028", u"\u2029", u"\u0085", u"a"}},
      {u"^.$", "s", {u"\n", u"\r", u"\u2028"}},
      {u"^b$", "m", {u"a\nb\nc", u"a\r\nb\r\nc", u"a\u2028b", u"ab"}},
      {u"$", "", {u"abc"}},
      {u"^", "m", {u"\nx"}},
      {u"\\bfoo\\b", "", {u"a foo b", u"afoo", u"foo_"}},
      {u"\\B", "", {u"ab", u""}},
      {u"a{2,}?", "", {u"aaaa"}},
      {u"(a{2})*", "", {u"aaaaa"}},
      {u"(?:a|ab)(?:c|bcd)(d*)", "", {u"abcd"}},
      {u"((a)|b)+", "", {u"ab"}},
      {u"(z)((a+)?(b+)?(c))*", "", {u"zaacbbbcac"}},
      {u".*foo", "", {u"xxfooyyfoozz", u"fofo"}},
      {u".*?foo", "", {u"xxfooyyfoozz"}},
      {u"[^]*x", "", {u"a\nbx\nc"}},
      {u"", "", {u"", u"a"}},
  };
  Tally t = compare_with_node(cases);
  EXPECT_GT(t.matches, 80u);
  EXPECT_EQ(t.too_deep, 0u);
}

// ---- generated cases ----

class Generator {
 public:
  // A fixed seed gives the same patterns and subjects on every run, so any failure can be
  // reproduced.
  Generator(std::uint32_t seed, std::size_t max_subject) : rng_(seed), max_subject_(max_subject) {}

  // n must be nonzero, and every call keeps that: subject() only picks from a non-empty pattern.
  std::size_t pick(std::size_t n) { return rng_() % n; }
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }

  std::u16string pattern() {
    // The counters restart for each pattern, so named backreferences use only names from the same
    // pattern. A depth of 3 limits nesting to three group levels.
    groups_ = 0;
    names_.clear();
    std::u16string p = disjunction(3);
    if (chance(4)) {
      // An occasional stray character exercises the error paths.
      static const char16_t kJunk[] = u"()[]{}*+?|\\^$-,<>=!";
      // The position runs from 0 to size inclusive, so the character can also land at the end.
      // With two-byte char16_t, sizeof / 2 counts the elements, and minus one drops the
      // terminating zero.
      p.insert(pick(p.size() + 1), 1, kJunk[pick(sizeof(kJunk) / 2 - 1)]);
    }
    return p;
  }

  std::u16string subject(std::u16string_view pattern) {
    static const std::u16string kUnits =
        u"aabbcABCxyz01_ -\n\r\t\u2028\u00e9\u00c9\u00df\u00b5\u00ff\u0178\u03c3\u03a3\u03c2\u03a9\u03c9"
        u"\u0436\u0416\u4e2d\u017f\u212askKsS\u0130\u0131iI\xd83d\xde00";
    std::u16string s;
    std::size_t len = pick(max_subject_ + 1);
    // The length runs from 0 to max_subject, so empty subjects occur. About half the units are
    // copied from the pattern itself, which makes matches far likelier than random text would. The
    // rest come from a set holding letters with special case folding, line terminators and both
    // halves of a surrogate pair, so lone surrogates also appear.
    for (std::size_t k = 0; k < len; ++k) {
      if (!pattern.empty() && chance(50)) {
        s.push_back(pattern[pick(pattern.size())]);
      } else {
        s.push_back(kUnits[pick(kUnits.size())]);
      }
    }
    return s;
  }

 private:
  std::u16string disjunction(int depth) {
    // Each further alternative is added with a 20% chance, again and again, so most disjunctions
    // have a single alternative.
    std::u16string out = alternative(depth);
    while (chance(20)) out += u"|" + alternative(depth);
    return out;
  }

  std::u16string alternative(int depth) {
    std::u16string out;
    // 0 to 4 terms: pick(4) gives 0 to 3 and an 80% chance adds one, so about 25% times 20% = 5%
    // of alternatives are empty.
    std::size_t n = pick(4) + (chance(80) ? 1 : 0);
    for (std::size_t k = 0; k < n; ++k) out += term(depth);
    return out;
  }

  std::u16string term(int depth) {
    // kind splits 100 ways: 0-5 assertion, 6-39 literal, 40-51 escape, 52-65 class, 66-70 dot,
    // 71-75 backreference, and 76-99 a group while depth remains, else a literal. Assertions
    // return before the quantifier step, so they are never quantified here.
    std::size_t kind = pick(100);
    if (kind < 6) {
      static const char16_t* kAssertions[] = {u"^", u"$", u"\\b", u"\\B"};
      return kAssertions[pick(4)];
    }
    std::u16string atom;
    bool quantifiable = true;
    if (kind < 40) {
      atom = literal();
    } else if (kind < 52) {
      atom = escape();
    } else if (kind < 66) {
      atom = char_class();
    } else if (kind < 71) {
      atom = u".";
    } else if (kind < 76) {
      atom = backref();
    } else if (depth > 0) {
      // group() clears quantifiable for the two lookbehind forms, which do not accept a
      // quantifier.
      atom = group(depth - 1, quantifiable);
    } else {
      atom = literal();
    }
    if (quantifiable && chance(35)) atom += quantifier();
    return atom;
  }

  std::u16string literal() {
    static const std::u16string kLiterals =
        u"aaabbbcxAB0_ "
        u"-]}{,\u00e9\u00c9\u00df\u03c3\u03a3\u03c2\u0436\u0416\u4e2d\u017fsSkK\u212a\u0130\u0131"
        u"\u00b5\u00ff\xd83d\xde00";
    // 4% of literals are a whole surrogate pair. The table also holds each half, so a single pick
    // can give a lone surrogate.
    if (chance(4)) return u"\xd83d\xde00";
    return std::u16string(1, kLiterals[pick(kLiterals.size())]);
  }

  std::u16string escape() {
    static const char16_t* kEscapes[] = {
        u"\\d",   u"\\D",     u"\\w",     u"\\W",     u"\\s",     u"\\S",     u"\\n",     u"\\t",  u"\\x41",
        u"\\x61", u"\\u00e9", u"\\u03a3", u"\\u212a", u"\\u017f", u"\\0",     u"\\c",     u"\\cA", u"\\cj",
        u"\\8",   u"\\01",    u"\\12",    u"\\-",     u"\\/",     u"\\.",     u"\\*",     u"\\[",  u"\\]",
        u"\\{",   u"\\}",     u"\\(",     u"\\)",     u"\\|",     u"\\$",     u"\\^",     u"\\?",  u"\\+",
        u"\\\\",  u"\\k",     u"\\a",     u"\\x",     u"\\u",     u"\\uD83D", u"\\uDE00", u"\\r"};
    return kEscapes[pick(sizeof(kEscapes) / sizeof(kEscapes[0]))];
  }

  std::u16string char_class() {
    // Includes an empty class, a negated empty class that takes any unit, a reversed range, a
    // class escape used as a range end, and a range over all surrogate units.
    static const char16_t* kClasses[] = {u"[abc]",
                                         u"[a-z]",
                                         u"[^a-c]",
                                         u"[\\w-]",
                                         u"[\\d\\s]",
                                         u"[\u00e9-\u0436]",
                                         u"[^\\s]",
                                         u"[]",
                                         u"[^]",
                                         u"[A-Za-z]",
                                         u"[\\b]",
                                         u"[\\c1]",
                                         u"[-a]",
                                         u"[a-]",
                                         u"[\u03c3]",
                                         u"[\u017f]",
                                         u"[k]",
                                         u"[\\u212a]",
                                         u"[\\uD800-\\uDFFF]",
                                         u"[^\\W]",
                                         u"[\\D\\S]",
                                         u"[sS]",
                                         u"[\u00b5\u00ff]",
                                         u"[^k]",
                                         u"[\\s\\S]",
                                         u"[^\u03a3]",
                                         u"[\u0130]",
                                         u"[I-K]",
                                         u"[\\x00-\\x7f]",
                                         u"[\\d-z]",
                                         u"[z-a]"};
    return kClasses[pick(sizeof(kClasses) / sizeof(kClasses[0]))];
  }

  std::u16string backref() {
    // Named references use a name already defined in this pattern. Numbered ones pick 1 to 3
    // whether or not that many groups exist, so some point ahead or to no group at all.
    if (!names_.empty() && chance(30)) return u"\\k<" + names_[pick(names_.size())] + u">";
    return u"\\" + std::u16string(1, static_cast<char16_t>(u'1' + pick(3)));
  }

  std::u16string group(int depth, bool& quantifiable) {
    std::size_t kind = pick(100);
    // The body is built before this group's name is added, so the body's named backreferences can
    // use only earlier names. kind picks 0-34 capturing, 35-49 non-capturing, 50-59 named, 60-71
    // lookahead, 72-79 negative lookahead, 80-89 lookbehind and 90-99 negative lookbehind.
    std::u16string body = disjunction(depth);
    if (kind < 35) {
      ++groups_;
      return u"(" + body + u")";
    }
    if (kind < 50) return u"(?:" + body + u")";
    if (kind < 60) {
      ++groups_;
      std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + names_.size()));
      names_.push_back(name);
      return u"(?<" + name + u">" + body + u")";
    }
    if (kind < 72) return u"(?=" + body + u")";
    if (kind < 80) return u"(?!" + body + u")";
    quantifiable = false;
    if (kind < 90) return u"(?<=" + body + u")";
    return u"(?<!" + body + u")";
  }

  std::u16string quantifier() {
    static const char16_t* kQuantifiers[] = {u"*",    u"+",     u"?",     u"{2}", u"{1,3}", u"{0,}",
                                             u"{2,}", u"{0,1}", u"{3,1}", u"{1,", u"{,2}"};
    // {3,1} has its bounds out of order, while {1, and {,2} are incomplete; node decides how each
    // is taken. In 35% of cases a trailing ? makes the quantifier lazy.
    std::u16string q = kQuantifiers[pick(sizeof(kQuantifiers) / sizeof(kQuantifiers[0]))];
    if (chance(35)) q += u"?";
    return q;
  }

  std::mt19937 rng_;
  std::size_t max_subject_;
  int groups_ = 0;
  std::vector<std::u16string> names_;
};

std::vector<Case> generate(std::uint32_t seed, int patterns, int subjects, std::size_t max_subject) {
  Generator gen(seed, max_subject);
  // Eight entries are drawn evenly, so no flags and i each come up a quarter of the time.
  static const char* kFlags[] = {"", "i", "m", "s", "", "i", "im", "is"};
  std::vector<Case> cases;
  for (int k = 0; k < patterns; ++k) {
    Case c;
    c.pattern = gen.pattern();
    // Flags and subjects come from the same generator as the pattern, so changing any draw shifts
    // every later case.
    c.flags = kFlags[gen.pick(8)];
    for (int j = 0; j < subjects; ++j) c.subjects.push_back(gen.subject(c.pattern));
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(EcmaRegexOracle, GeneratedPatternsAndSubjects) {
  // 6000 patterns with 12 subjects of up to 10 units each. The printed summary shows how much was
  // compared, and the thresholds catch a generator change that compares too little.
  Tally t = compare_with_node(generate(20240611, 6000, 12, 10));
  std::cout << "generated: " << t.patterns << " patterns (" << t.refused << " refused), " << t.runs
            << " searches, " << t.matches << " matches, " << t.prefiltered
            << " non-matches skipped by the prefilter, " << t.too_deep << " too deep\n";
  EXPECT_GT(t.refused, 100u);
  EXPECT_GT(t.matches, 10000u);
  EXPECT_GT(t.prefiltered, 1000u);
}

TEST(EcmaRegexOracle, GeneratedPatternsOnLongerSubjects) {
  // A different seed with subjects up to 40 units lets quantified groups and backtracking run over
  // more text per search.
  Tally t = compare_with_node(generate(77, 2000, 8, 40));
  std::cout << "longer subjects: " << t.patterns << " patterns, " << t.runs << " searches, " << t.matches
            << " matches, " << t.too_deep << " too deep\n";
  EXPECT_GT(t.matches, 4000u);
}

}  // namespace
}  // namespace skw::regex
