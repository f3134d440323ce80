/*
 * Rewrites a pattern, as UTF-16, so that supplementary characters keep their non-Unicode
 * ECMAScript meaning, then compiles it. expand_astral walks one code point at a time. It tracks
 * whether it is inside a class and where the previous character began, and these two facts decide
 * how each surrogate pair is written.
 */
#include "skw-bridge-core/src/js_regex.h"

#include "skw-platform/src/utf.h"

#include <cstdio>

namespace skw {

namespace {

// One character of the pattern: a code point, with its place in the UTF-16 text.
struct Char {
  char32_t cp = 0;
  std::size_t width = 0;  // 1 or 2 code units
};

Char char_at(std::u16string_view text, std::size_t i) {
  char16_t u = text[i];
  if (utf::is_high_surrogate(u) && i + 1 < text.size() && utf::is_low_surrogate(text[i + 1])) {
    // A lone surrogate is returned as one unit of its own value.
    return {0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2};
  }
  return {u, 1};
}

void append_escape(std::u16string& out, char16_t unit) {
  char hex[8];
  // The six characters and the terminator fit the buffer.
  std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
  for (const char* p = hex; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
}

}  // namespace

tl::expected<std::u16string, std::string> expand_astral(std::u16string_view pattern) {
  std::u16string out;
  out.reserve(pattern.size());
  bool in_class = false;
  std::size_t previous = pattern.size();  // start of the character before the current one
  for (std::size_t i = 0; i < pattern.size();) {
    Char c = char_at(pattern, i);
    std::size_t start = i;
    if (c.cp == U'\\') {
      if (i + 1 >= pattern.size()) {
        out.push_back(u'\\');
        break;
      }
      Char next = char_at(pattern, i + 1);
      // A BMP escape is copied whole, so "\[" or "\]" never changes in_class.
      if (next.cp <= 0xFFFF) {
        out.append(pattern.substr(i, 1 + next.width));
        previous = i + 1;
        i += 1 + next.width;
        continue;
      }
      // The backslash is dropped; the supplementary character follows and its neighbour before
      // is the one before the backslash.
      i += 1;
      start = i;
      c = next;
    }
    if (c.cp > 0xFFFF) {
      char16_t high = pattern[start];
      char16_t low = pattern[start + 1];
      if (!in_class) {
        out.push_back(u'[');
        append_escape(out, high);
        out.append(u"][");
        append_escape(out, low);
        out.push_back(u']');
      } else {
        // A "-" right before or after would make a surrogate a range end point, so the pattern is
        // rejected.
        bool dash_before = previous < pattern.size() && pattern[previous] == u'-';
        bool dash_after = start + 2 < pattern.size() && pattern[start + 2] == u'-';
        if (dash_before || dash_after) return tl::unexpected(std::string(kAstralRangeText));
        append_escape(out, low);
        append_escape(out, high);
      }
    } else {
      if (c.cp == U'[') in_class = true;
      if (c.cp == U']') in_class = false;
      out.append(pattern.substr(start, c.width));
    }
    // previous marks the character just handled, which the next pair's dash check reads.
    previous = start;
    i = start + c.width;
  }
  return out;
}

namespace js_regex {

tl::expected<JsRegex, std::string> compile(std::string_view pattern, bool ignore_case) {
  auto expanded = expand_astral(utf::utf8_to_utf16(pattern));
  if (!expanded) return tl::unexpected(std::string(kInvalidRegexText) + expanded.error());
  auto compiled = JsRegex::compile(*expanded, ignore_case ? "i" : "");
  if (!compiled) return tl::unexpected(std::string(kInvalidRegexText) + compiled.error());
  return compiled;
}

}  // namespace js_regex

}  // namespace skw
