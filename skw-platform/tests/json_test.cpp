/*
 * Tests the JSON helpers. quote escapes a string. write_sorted and write_ordered serialise
 * boost::json values with byte-ordered keys or with keys in insertion order. parse and
 * parse_object accept exactly one value, read numbers as JavaScript does and replace bad UTF-8 and
 * lone surrogates. Results that can fail are checked through their boolean conversion before they
 * are dereferenced.
 */
#include "skw-platform/src/json.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace skw::json {
namespace {

TEST(JsonQuote, EscapesExactlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/\xC3\xA9\xE2\x80\xA8", "\"\x7f/\xC3\xA9\xE2\x80\xA8\""},  // DEL, slash, non-ASCII raw
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.out);
  }
}

TEST(JsonWriter, SortedWriterOrdersMembersByBytesAtEveryLevel) {
  auto value = boost::json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":true},"\u00e9":null,"A":"s"})");
  // Keys compare by raw bytes, so "A" and "B" sort before lowercase letters and the key with a
  // non-ASCII lead byte sorts last. Objects inside arrays are sorted too, while the array keeps
  // its element order.
  EXPECT_EQ(write_sorted(value), "{\"A\":\"s\",\"a\":{\"B\":true,\"z\":[{\"x\":2,\"y\":1}]},\"b\":1,\"\xC3\xA9\":null}");
  EXPECT_EQ(write_ordered(value), "{\"b\":1,\"a\":{\"z\":[{\"y\":1,\"x\":2}],\"B\":true},\"\xC3\xA9\":null,\"A\":\"s\"}");
}

// Integers print every digit, integral doubles drop their fraction, -0.0 prints as 0, and NaN and
// infinity become null because JSON cannot hold them.
TEST(JsonWriter, NumbersAreWrittenAsJavaScriptWouldReadThem) {
  struct Case {
    boost::json::value in;
    std::string out;
  } cases[] = {
      {std::int64_t{-5}, "-5"},
      {std::uint64_t{18446744073709551615ull}, "18446744073709551615"},
      {1.0, "1"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(write_sorted(c.in), c.out);
  }
}

TEST(JsonParse, AcceptsOneValueOnly) {
  // Whitespace around the value is allowed; a second value, trailing text or empty input fails,
  // and parse_object also rejects any value that is not an object.
  EXPECT_TRUE(parse(" {\"a\":1}\t"));
  EXPECT_FALSE(parse("{\"a\":1} {}"));
  EXPECT_FALSE(parse("{\"a\":1}x"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse_object("[1]"));
  EXPECT_TRUE(parse_object("{}"));
}

TEST(JsonParse, ReadsFractionalNumbersExactly) {
  struct Case {
    std::string in;
    double out;
  } cases[] = {
      {"9007199254740991.0", 9007199254740991.0},
      {"9007199254740993.0", 9007199254740992.0},  // rounds to even, as JavaScript reads it
      {"0.1", 0.1},
      {"1e-400", 0.0},
      {"-2.5e3", -2500.0},
      {"17976931348623157e292", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The number is wrapped in an array so that the literal is read as a double. 9007199254740993
    // is 2^53+1 and rounds to the even neighbour 2^53. 1e-400 underflows to 0 and, below, 1e400
    // becomes infinity rather than an error.
    auto value = parse("[" + c.in + "]");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_array()[0].as_double(), c.out);
  }
  auto big = parse("1e400");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf(big->as_double()));
  // Integers without a fraction keep full int64 and uint64 precision at both extremes.
  auto ints = parse(R"({"a":-9223372036854775808,"b":18446744073709551615})");
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->at("a").as_int64(), INT64_MIN);
  EXPECT_EQ(ints->at("b").as_uint64(), UINT64_MAX);
}

TEST(JsonParse, ReplacesInvalidUtf8AndLoneSurrogates) {
  struct Case {
    std::string in;
    std::string text;
  } cases[] = {
      {"\"a\xFF\"", "a\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x\ud83d")", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto value = parse(c.in);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_string(), c.text);
  }
}

}  // namespace
}  // namespace skw::json
