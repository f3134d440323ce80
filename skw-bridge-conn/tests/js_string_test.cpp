/*
 * Checks two stateless string helpers through tables. `remove_control_chars` deletes control
 * bytes. `clean_display_text` strips control characters, trims, and cuts to a number of units.
 */
#include "skw-bridge-conn/src/js_string.h"

#include <gtest/gtest.h>

namespace skw {
namespace {

TEST(JsString, RemoveControlChars) {
  // Removal deletes C0 controls (including NUL, tab and newline) and DEL without inserting
  // anything in their place. Multibyte characters next to them stay intact.
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {std::string_view("a\0b", 3), "ab"},
      {"\x01\x02\x1f\x7f", ""},
      {"tab\there\nnew\rline", "tabherenewline"},
      {"\xC2\x80\xC2\x9F keep C1", "\xC2\x80\xC2\x9F keep C1"},  // only C0 and DEL are removed
      {"\xED\x95\x9C\x01\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(remove_control_chars(c.in), c.out);
  }
}

TEST(JsString, CleanDisplayTextCutsWholeCharacters) {
  struct Case {
    // `max_units` counts UTF-16 code units, and a character is never split. A character needing a
    // surrogate pair counts 2, so a limit of 2 keeps only "a" and a limit of 3 keeps both.
    // Trimming happens before the cut, so "ab cd" at 3 keeps its inner space.
    std::string_view in;
    std::size_t max_units;
    std::string_view out;
  } cases[] = {
      {"  abc  ", 2, "ab"},
      {"\x01 abc\x7f ", 10, "abc"},
      {"a\xF0\x9F\x98\x80", 2, "a"},
      {"a\xF0\x9F\x98\x80", 3, "a\xF0\x9F\x98\x80"},
      {"\xED\x95\x9C\xEA\xB8\x80", 1, "\xED\x95\x9C"},
      {"ab cd", 3, "ab "},  // cut after trimming, as the service does
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_display_text(c.in, c.max_units), c.out);
  }
}

}  // namespace
}  // namespace skw
