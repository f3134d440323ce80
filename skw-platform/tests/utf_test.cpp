/*
 * Tests the UTF-8 and UTF-16 helpers, which replace invalid input instead of rejecting it, and the
 * counters of UTF-16 units and of scalar values in UTF-8 text.
 */
#include "skw-platform/src/utf.h"

#include <gtest/gtest.h>

namespace skw::utf {
namespace {

// A truncated but valid prefix yields one replacement, while bytes that could never begin or
// continue a valid sequence (a bad second byte, an encoded surrogate, a sequence above the
// maximum) yield one replacement each.
TEST(Utf, LossyDecodingReplacesMaximalInvalidPrefixes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // E0 needs A0..BF next
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80x"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(Utf, Utf16RoundTripAndLoneSurrogates) {
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDE00}), "\xEF\xBF\xBD");
  // The four-byte sequence needs two UTF-16 units but is one scalar: 1+2+1 gives 4 units and 3
  // scalars.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80\xC3\xA9"), 4u);
  EXPECT_EQ(scalar_count("a\xF0\x9F\x98\x80\xC3\xA9"), 3u);
}

}  // namespace
}  // namespace skw::utf
