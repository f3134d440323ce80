/*
 * Tests for the JavaScript value helpers in skw::browser: truthiness, Number and String conversion
 * of JSON values, json_string literals, js_num, number_to_string, string_to_number and
 * js_to_lower. Doubles cross to and from the node oracle as 64-bit hex from bits_of, read and
 * written on the script side by kBitsHelpers. This lets signed zeros and exact bit patterns
 * survive the JSON hop. Each random test builds all its inputs first, gets node's answers in one
 * node_eval call, and compares them by index.
 */
#include "skw-bridge-core/src/browser/js_value.h"

#include "skw-bridge-core/tests/random_text.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace skw::browser {
namespace {

namespace json = boost::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A double as node's oracle scripts receive and return it: its 64 bits in hex, or "NaN".
std::string bits_of(double d) {
  // Any NaN maps to the same text whatever its payload, so two NaNs compare equal while -0.0 and
  // 0.0 still differ.
  if (std::isnan(d)) return "NaN";
  char buffer[17];
  // %016llx pads to 16 hex digits, so 1.0 gives "3ff0000000000000". The 17-byte buffer holds those
  // digits plus the terminator.
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
  return buffer;
}

constexpr std::string_view kBitsHelpers = R"JS(
  const toDouble = (hex) => new Float64Array(new BigUint64Array([BigInt('0x' + hex)]).buffer)[0];
  const bitsOf = (d) => Number.isNaN(d) ? 'NaN'
      : new BigUint64Array(new Float64Array([d]).buffer)[0].toString(16).padStart(16, '0');
)JS";

TEST(JsValue, TruthinessNumbersAndStringsOfJsonValues) {
  // -0.0 keeps its sign as a number but prints "0". 18446744073709551615 rounds to 2^64 and prints
  // as its shortest digits. Arrays join their items with commas, with null as empty and nested
  // arrays flattened. An array's number comes from its string, so [" 0x10 "] gives 16 after
  // trimming.
  struct Case {
    const char* json;
    bool truthy;
    double number;
    const char* string;
  } cases[] = {
      {"null", false, 0, "null"},
      {"false", false, 0, "false"},
      {"true", true, 1, "true"},
      {"0", false, 0, "0"},
      {"-0.0", false, -0.0, "0"},
      {"1.5", true, 1.5, "1.5"},
      {"-7", true, -7, "-7"},
      {"18446744073709551615", true, 18446744073709551616.0, "18446744073709552000"},
      {"\"\"", false, 0, ""},
      {"\"0\"", true, 0, "0"},
      {"\" 12 \"", true, 12, " 12 "},
      {"\"abc\"", true, kNaN, "abc"},
      {"[]", true, 0, ""},
      {"[5]", true, 5, "5"},
      {"[\" 0x10 \"]", true, 16, " 0x10 "},
      {"[1,2]", true, kNaN, "1,2"},
      {"[null,[null],[1,[2,true]],{}]", true, kNaN, ",,1,2,true,[object Object]"},
      {"{}", true, kNaN, "[object Object]"},
      {"{\"a\":1}", true, kNaN, "[object Object]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    json::value v = json::parse(c.json);
    EXPECT_EQ(js_truthy(&v), c.truthy);
    EXPECT_EQ(bits_of(js_number(&v)), bits_of(c.number));
    EXPECT_EQ(js_string(v), c.string);
    // str_of equals js_string except that JSON null gives an empty string.
    EXPECT_EQ(str_of(&v), v.is_null() ? "" : c.string);
  }
  // A null pointer gives false, NaN and an empty string.
  EXPECT_FALSE(js_truthy(nullptr));
  EXPECT_TRUE(std::isnan(js_number(nullptr)));
  EXPECT_EQ(str_of(nullptr), "");
  // A NaN double is falsy and prints "NaN".
  EXPECT_FALSE(js_truthy(json::value(kNaN)));
  EXPECT_EQ(js_string(json::value(kNaN)), "NaN");
}

// Random JSON values built here, sent to node as JSON text (numbers are integers or short
// fractions, so both sides hold the same doubles) and converted by String, Number and Boolean.
json::value random_value(testing::RandomText& random, int depth) {
  static const std::vector<std::string> pieces = {
      "a", "0", "1", "x", ".", "e", "-", " ", ",", "\xC3\xA9", "\xF0\x9F\x98\x80", "Infinity", "0x1F"};
  // At depth 0 only the five scalar kinds can be drawn, so recursion stops; depth 3 allows at most
  // three levels of nesting.
  switch (random.below(depth > 0 ? 7 : 5)) {
    case 0:
      return nullptr;
    case 1:
      return random.below(2) == 1;
    case 2:
      // Integers from -1000 to 1000.
      return static_cast<std::int64_t>(random.below(2001)) - 1000;
    case 3:
      // Multiples of 1/8 between -250 and 250, all exact in binary.
      return (static_cast<double>(random.below(4001)) - 2000) / 8;
    case 4:
      return json::string(random.text(pieces, 3));
    case 5: {
      json::array out;
      for (std::size_t n = random.below(4); n > 0; --n) out.push_back(random_value(random, depth - 1));
      return out;
    }
    default: {
      json::object out;
      for (std::size_t n = random.below(3); n > 0; --n)
        out[random.text(pieces, 2)] = random_value(random, depth - 1);
      return out;
    }
  }
}

TEST(JsValue, ConversionsAgreeWithNode) {
  testing::RandomText random(41);
  json::array values;
  for (int i = 0; i < 1500; ++i) values.push_back(random_value(random, 3));
  std::string body =
      std::string(kBitsHelpers) + "return input.map((v) => [String(v), bitsOf(Number(v)), !!v]);";
  auto answer = testing::node_eval(body, values);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(json::serialize(values[i]));
    const auto& want = answer.as_array()[i].as_array();
    EXPECT_EQ(js_string(values[i]), want[0].as_string());
    EXPECT_EQ(bits_of(js_number(values[i])), want[1].as_string());
    EXPECT_EQ(js_truthy(values[i]), want[2].as_bool());
  }
}

TEST(JsValue, JsonStringIsALiteralNodeReadsBack) {
  EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string(std::string("\x1f\n\0", 3)), R"("\u001f\n\u0000")");
  EXPECT_EQ(json_string("#id > .x[data-a='1']"), R"("#id > .x[data-a='1']")");
  testing::RandomText random(42);
  auto pieces = testing::tricky_pieces();
  std::vector<std::string> texts;
  json::array input;
  for (int i = 0; i < 1000; ++i) {
    texts.push_back(random.text(pieces, 12));
    // The literal is sent as a JSON string, so node receives its text. JSON.parse of that text
    // must give back the original.
    input.push_back(json::array{json::string(json_string(texts.back())), json::string(texts.back())});
  }
  auto answer =
      testing::node_eval("return input.map(([literal, text]) => JSON.parse(literal) === text);", input);
  ASSERT_TRUE(answer.is_array());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(answer.as_array()[i].as_bool()) << texts[i];
}

TEST(JsValue, JsNumWritesIntegersBelowTwoTo53) {
  // Integer-valued doubles up to 2^53-1 in size serialize as integers, and -0.0 as "0". 2^53 and
  // fractions stay doubles. NaN and both infinities become null.
  EXPECT_EQ(json::serialize(js_num(3)), "3");
  EXPECT_EQ(json::serialize(js_num(-0.0)), "0");
  EXPECT_EQ(json::serialize(js_num(9007199254740991.0)), "9007199254740991");
  EXPECT_EQ(json::serialize(js_num(-9007199254740991.0)), "-9007199254740991");
  EXPECT_TRUE(js_num(9007199254740992.0).is_double());
  EXPECT_TRUE(js_num(1.5).is_double());
  EXPECT_EQ(js_num(1.5).as_double(), 1.5);
  EXPECT_TRUE(js_num(kNaN).is_null());
  EXPECT_TRUE(js_num(kInf).is_null());
  EXPECT_TRUE(js_num(-kInf).is_null());
}

TEST(NumberToString, HandPickedCases) {
  // Exponent form starts at 1e21 and below 1e-6. Digits are the shortest that read back to the
  // same double. 9007199254740993 is not a double and is stored as 2^53, hence its output.
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123e18, "123000000000000000000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {0.000123, "0.000123"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_to_string(c.in), c.want) << c.want;
}

TEST(NumberToString, AgreesWithNodeString) {
  // Special values and extremes first; threshold neighbours, integers past 2^53 and random bit
  // patterns follow.
  std::vector<double> inputs = {0.0,
                                -0.0,
                                kNaN,
                                kInf,
                                -kInf,
                                5e-324,
                                -5e-324,
                                2.2250738585072014e-308,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min() * 3};
  for (double around : {9007199254740992.0, 1e21, 1e-6, 1e-7, 1e15, 1e16, 1e17, 1e22}) {
    double below = around, above = around;
    // Eight doubles on each side of each value, stepped with nextafter; negatives are taken only
    // from the upper side.
    for (int i = 0; i < 8; ++i) {
      inputs.push_back(below);
      inputs.push_back(above);
      inputs.push_back(-above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, kInf);
    }
  }
  // Integers from 2^53-140 to 2^53+140 in steps of 7, where not every integer is a double.
  for (std::int64_t i = -20; i <= 20; ++i) inputs.push_back(9007199254740992.0 + static_cast<double>(i * 7));
  // Bit patterns 1, 4, 7, ... 199 are the smallest subnormals.
  for (std::uint64_t bits = 1; bits < 200; bits += 3) inputs.push_back(std::bit_cast<double>(bits));
  testing::RandomText random(43);
  // Random bits can yield NaN, which the script answers with String(NaN).
  for (int i = 0; i < 2000; ++i) inputs.push_back(std::bit_cast<double>(random.bits()));
  for (int i = 0; i < 500; ++i) {
    // Short decimals, whose digit strings have few digits, and integers of every size.
    inputs.push_back(static_cast<double>(random.below(100000)) *
                     std::pow(10.0, static_cast<int>(random.below(60)) - 30));
    // Shifting 64 random bits right by 0 to 63 gives integers of every magnitude.
    inputs.push_back(static_cast<double>(random.bits() >> random.below(64)));
  }
  json::array input;
  for (double d : inputs) input.emplace_back(bits_of(d));
  std::string body =
      std::string(kBitsHelpers) + "return input.map((h) => h === 'NaN' ? String(NaN) : String(toDouble(h)));";
  auto answer = testing::node_eval(body, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(number_to_string(inputs[i]), answer.as_array()[i].as_string()) << bits_of(inputs[i]);
  }
}

TEST(StringToNumber, HandPickedCases) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"", 0},
      {"  \n\t ", 0},
      {" 12 ", 12},
      {"+1.5", 1.5},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"1e-3", 0.001},
      {"-Infinity", -kInf},
      {"+Infinity", kInf},
      {"Infinity", kInf},
      {"infinity", kNaN},
      {"inf", kNaN},
      {"NaN", kNaN},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0b101", 5},
      {"-0x1F", kNaN},
      {"0x", kNaN},
      {"0xG", kNaN},
      {"0b2", kNaN},
      {"1_000", kNaN},
      {"1e", kNaN},
      {"e1", kNaN},
      {".", kNaN},
      {"1..2", kNaN},
      {"1 2", kNaN},
      {"\xC2\xA0\xEF\xBB\xBF"
       "7\xE2\x80\xA8",
       7},
      {"\xC2\x85"
       "7",
       kNaN},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0.000001e-320", 0},
      {"0e99999999999999999999", 0},
      {"100000000000000000000000e-30", 1e-7},
      {"0x20000000000001", 9007199254740992.0},
      {"0x20000000000003", 9007199254740996.0},
  };
  for (const auto& c : cases) EXPECT_EQ(bits_of(string_to_number(c.in)), bits_of(c.want)) << c.in;
  // Out of range one way or the other, whatever the exponent's sign says.
  EXPECT_EQ(string_to_number("0." + std::string(700, '0') + "1e300"), 0.0);
  // Here -10^400 times 10^-50 gives -10^350, which overflows despite the negative exponent.
  EXPECT_EQ(string_to_number("-1" + std::string(400, '0') + "e-50"), -kInf);
  // Leading zeros are ignored, leaving 10^400 plus 0.5.
  EXPECT_EQ(string_to_number("00" + std::string(400, '0') + "1" + std::string(400, '0') + ".5"), kInf);
  // Half way between two doubles in the first 64 bits, and a 1 bit further down that rounds up.
  std::string tie = "0b1" + std::string(52, '0') + "1" + std::string(20, '0');
  EXPECT_EQ(bits_of(string_to_number(tie)), bits_of(std::ldexp(1.0, 73)));
  EXPECT_EQ(bits_of(string_to_number(tie + "1")), bits_of(std::ldexp(1.0, 74) + std::ldexp(1.0, 22)));
}

TEST(StringToNumber, AgreesWithNodeNumber) {
  testing::RandomText random(44);
  std::vector<std::string> pieces = {"0",
                                     "1",
                                     "5",
                                     "9",
                                     "00",
                                     ".",
                                     "e",
                                     "E",
                                     "+",
                                     "-",
                                     "x",
                                     "X",
                                     "o",
                                     "O",
                                     "b",
                                     "B",
                                     "a",
                                     "f",
                                     "F",
                                     "_",
                                     " ",
                                     "\t",
                                     "\n",
                                     "\xC2\xA0",
                                     "\xEF\xBB\xBF",
                                     "\xE2\x80\xA8",
                                     "\xE1\xA0\x8E",
                                     "\xC2\x85",
                                     "Infinity",
                                     "inf",
                                     "NaN",
                                     "0x",
                                     "0o",
                                     "0b",
                                     "\xD9\xA1"};
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back(random.text(pieces, 6));
  // Returns 1 to max characters drawn from alphabet.
  auto digits = [&](std::size_t max, std::string_view alphabet) {
    std::string out;
    for (std::size_t n = 1 + random.below(max); n > 0; --n)
      out.push_back(alphabet[random.below(alphabet.size())]);
    return out;
  };
  for (int i = 0; i < 1500; ++i) {
    // Well-formed literals of every shape, including long digit runs and extreme exponents.
    std::string text = random.below(4) == 0 ? "-" : "";
    // Runs of up to 40 digits go past what a double holds exactly.
    text += digits(random.below(3) == 0 ? 40 : 20, "0123456789");
    if (random.below(2) == 1) text += "." + digits(30, "0123456789");
    if (random.below(2) == 1) {
      text += random.below(2) == 1 ? "e-" : "e";
      // Exponents up to 399 reach overflow and underflow.
      text += std::to_string(random.below(400));
    }
    texts.push_back(text);
  }
  for (int i = 0; i < 500; ++i) {
    texts.push_back("0x" + digits(random.below(4) == 0 ? 300 : 20, "0123456789abcdefABCDEF"));
    // Runs of up to 1100 binary digits can exceed the largest double and give Infinity.
    texts.push_back("0b1" + digits(random.below(2) == 0 ? 80 : 1100, "01"));
    texts.push_back("0o" + digits(30, "01234567"));
    // Ties between two doubles, broken or not by a 1 bit far below.
    std::string tie = "0b1" + digits(52, "01") + "1" + std::string(random.below(30), '0');
    texts.push_back(tie);
    texts.push_back(tie + "1");
  }
  json::array input;
  for (const auto& text : texts) input.emplace_back(text);
  std::string body = std::string(kBitsHelpers) + "return input.map((s) => bitsOf(Number(s)));";
  auto answer = testing::node_eval(body, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(bits_of(string_to_number(texts[i])), answer.as_array()[i].as_string()) << texts[i];
  }
}

TEST(JsToLower, HandPickedCases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Hello WORLD", "hello world"},
      {"\xC4\xB0", "i\xCC\x87"},   // İ → i + combining dot above
      {"\xCE\xA3", "\xCF\x83"},    // Σ alone → σ
      {"A\xCE\xA3", "a\xCF\x82"},  // ends a word → ς
      {"A\xCE\xA3"
       "B",
       "a\xCF\x83"
       "b"},                                     // inside a word → σ
      {"A'\xCE\xA3'", "a'\xCF\x82'"},            // apostrophes are case-ignorable
      {"\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},  // ʰ is cased but counts as ignorable
      {"\xE1\xBA\x9E\xE2\x84\xAA\xE2\x84\xA6",
       "\xC3\x9F"
       "k\xCF\x89"},                             // ẞ K Ω
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital long I
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  // Invalid UTF-8 is replaced in the output rather than kept, unlike js_trim.
  for (const auto& c : cases) EXPECT_EQ(js_to_lower(c.in), c.want) << c.in;
}

// Every code point once, each followed by a space (neither cased nor case-ignorable).
TEST(JsToLower, EveryCodePointAgreesWithNode) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogate code points cannot be encoded in UTF-8, so both sides skip them.
    if (utf::is_high_surrogate(cp) || utf::is_low_surrogate(cp)) continue;
    utf::append_utf8(text, cp);
    text.push_back(' ');
  }
  auto answer = testing::node_eval(R"JS(
    let s = '';
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      s += String.fromCodePoint(cp) + ' ';
    }
    return s.toLowerCase();
  )JS",
                                   nullptr);
  ASSERT_TRUE(answer.is_string());
  std::string got = js_to_lower(text);
  std::string_view want = answer.as_string();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "first difference: " << got.substr(at, 12) << " | " << want.substr(at, 12);
  // Sizes are checked too, since the scan stops at the end of the shorter text.
  EXPECT_EQ(got.size(), want.size());
}

// Sigma in every kind of neighbourhood: cased letters, case-ignorable marks and punctuation, and
// characters that are both.
TEST(JsToLower, AgreesWithNodeToLowerCase) {
  testing::RandomText random(45);
  // Capital sigma appears three times to weight the draw towards it.
  std::vector<std::string> pieces = {"\xCE\xA3",
                                     "\xCE\xA3",
                                     "\xCE\xA3",
                                     "A",
                                     "z",
                                     "\xC3\x89",
                                     "\xC4\xB0",
                                     "I",
                                     "'",
                                     ".",
                                     ":",
                                     "\xC2\xAD",
                                     "\xCC\x81",
                                     "\xCD\x85",
                                     "\xCA\xB0",
                                     "\xE1\xB4\xAC",
                                     "\xE2\x80\x8B",
                                     "\xF0\x9D\x90\x80",
                                     "\xF0\x90\x90\x80",
                                     "\xF0\x9F\x98\x80",
                                     " ",
                                     "1",
                                     "-",
                                     "\xE2\x84\xAA",
                                     "\xC7\x85",
                                     "\xE1\xBE\x88",
                                     "\xEA\x9F\x8B",
                                     "\xE1\xB2\x89",
                                     "\xD5\x80",
                                     "\xE1\x8E\xA0"};
  std::vector<std::string> texts;
  json::array input;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(random.text(pieces, 10));
    input.emplace_back(texts.back());
  }
  auto answer = testing::node_eval("return input.map((s) => s.toLowerCase());", input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(js_to_lower(texts[i]), answer.as_array()[i].as_string()) << texts[i];
  }
}

}  // namespace
}  // namespace skw::browser
