/*
 * Tests for js_trim and utf16_prefix, checked against String.prototype.trim and a for...of
 * code-point walk run in node. Hand-picked cases pin single behaviours. Random texts, built from
 * space_pieces in UTF-8 and from their UTF-16 forms plus surrogates, are sent to the node oracle
 * in one batch. Each local result is compared with the answer at the same index.
 */
#include "skw-bridge-core/src/js_text.h"

#include "skw-bridge-core/tests/random_text.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw {
namespace {

namespace json = boost::json;

// Every ECMAScript white space and line terminator, and look-alikes that are not (U+0085, U+180E,
// U+200B, U+2060), among ordinary characters.
std::vector<std::string> space_pieces() {
  // The escaped entries are UTF-8 byte sequences. The last piece is one NUL byte, built with
  // std::string(1, '\0') because a '\0' inside a string literal would end it as a const char*.
  return {"\t",
          "\n",
          "\x0B",
          "\f",
          "\r",
          " ",
          "\xC2\xA0",
          "\xE1\x9A\x80",
          "\xE2\x80\x80",
          "\xE2\x80\x85",
          "\xE2\x80\x8A",
          "\xE2\x80\xA8",
          "\xE2\x80\xA9",
          "\xE2\x80\xAF",
          "\xE2\x81\x9F",
          "\xE3\x80\x80",
          "\xEF\xBB\xBF",
          "\xC2\x85",
          "\xE1\xA0\x8E",
          "\xE2\x80\x8B",
          "\xE2\x81\xA0",
          "a",
          "\xC3\xA9",
          "\xF0\x9F\x98\x80",
          "'",
          "\\",
          std::string(1, '\0')};
}

TEST(JsTrim, HandPickedCases) {
  EXPECT_EQ(js_trim(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(js_trim("\xEF\xBB\xBF\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(js_trim("\xC2\x85x\xE2\x80\x8B"), "\xC2\x85x\xE2\x80\x8B");  // NEL and ZWSP stay
  // A text made only of white space trims to empty.
  EXPECT_EQ(js_trim("   "), "");
  EXPECT_EQ(js_trim(""), "");
  EXPECT_EQ(js_trim(" \xFF\xFE "), "\xFF\xFE");  // invalid UTF-8 inside is kept as it is
  // The UTF-16 overload keeps a lone surrogate just as the UTF-8 overload keeps invalid bytes.
  EXPECT_EQ(js_trim(u" \xD800 "), u"\xD800");
}

TEST(JsTrim, AgreesWithStringTrim) {
  testing::RandomText random(31);
  auto pieces = space_pieces();
  std::vector<std::u16string> unit_pieces;
  for (const auto& piece : pieces) unit_pieces.push_back(utf::utf8_to_utf16(piece));
  // Lone high, lone low and a valid surrogate pair. The lone ones cannot be written in valid
  // UTF-8, so only the unit texts carry them.
  unit_pieces.push_back(u"\xD800");
  unit_pieces.push_back(u"\xDC00");
  unit_pieces.push_back(u"\xDBFF\xDFFF");
  std::vector<std::string> texts;
  std::vector<std::u16string> unit_texts;
  json::array input;
  for (int i = 0; i < 1500; ++i) {
    texts.push_back(random.text(pieces, 10));
    unit_texts.push_back(random.units(unit_pieces, 10));
    // Each input pairs a UTF-8 text with an independent unit text. The script answers with both
    // trimmed, the second sent back as units.
    input.push_back(json::array{json::string(texts.back()), testing::units_json(unit_texts.back())});
  }
  auto answer =
      testing::node_eval("return input.map(([s, u]) => [s.trim(), toUnits(fromUnits(u).trim())]);", input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto& want = answer.as_array()[i].as_array();
    EXPECT_EQ(js_trim(texts[i]), want[0].as_string());
    EXPECT_EQ(js_trim(unit_texts[i]), testing::units_from_json(want[1]));
  }
}

TEST(Utf16Prefix, KeepsWholeCharactersWithinTheLimit) {
  // Limits fall inside the emoji: with n=3, "a"+"é" uses 2 units and the emoji would make 4, so
  // the prefix stops at "aé".
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // units: 1, 1, 2, 1
  struct Case {
    std::size_t n;
    std::string want;
  } cases[] = {
      {0, ""},   {1, "a"},   {2, "a\xC3\xA9"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {5, text}, {99, text},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_prefix(text, c.n), c.want) << c.n;
  // With n=3, 'a', 'b' and 0xFF use one unit each, so 0xFE is cut.
  EXPECT_EQ(utf16_prefix("ab\xFF\xFE", 3), "ab\xFF");  // an invalid byte counts as one unit
}

// Node's answer: the characters of the text (for...of walks whole code points) taken while their
// UTF-16 length stays within n.
TEST(Utf16Prefix, AgreesWithNode) {
  testing::RandomText random(32);
  std::vector<std::string> pieces = {"a", "\xC3\xA9", "\xED\x95\x9C", "\xF0\x9F\x98\x80", "\xF0\x90\x90\x80",
                                     "\n"};
  std::vector<std::pair<std::string, std::size_t>> cases;
  json::array input;
  for (int i = 0; i < 1500; ++i) {
    std::string text = random.text(pieces, 12);
    // Limits run from 0 to 19, so many cut through a text and some fall inside a two-unit
    // character.
    std::size_t n = random.below(20);
    cases.emplace_back(text, n);
    input.push_back(json::array{json::string(text), n});
  }
  auto answer = testing::node_eval(R"JS(
    return input.map(([s, n]) => {
      let out = '';
      for (const ch of s) {
        if (out.length + ch.length > n) break;
        out += ch;
      }
      return out;
    });
  )JS",
                                   input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(utf16_prefix(cases[i].first, cases[i].second), answer.as_array()[i].as_string());
  }
}

}  // namespace
}  // namespace skw
