/*
 * Percent-encodes and decodes URL components. The URL parser appends code points one at a time
 * through append_percent_encoded, which tests each against the component's encode set. The sets
 * nest, each adding a few ASCII characters to a smaller set. Every set encodes C0 controls, DEL
 * and all non-ASCII code points.
 */
#include "skw-platform/src/whatwg_url_percent.h"

#include "skw-platform/src/utf.h"

namespace skw::url {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'' || in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kPath:
      return c == '?' || c == '`' || c == '{' || c == '}' || in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|' ||
             in_encode_set(c, EncodeSet::kPath);
  }
  return true;
}

// A code point in the set is written as its UTF-8 bytes, each as '%' and two upper-case hex
// digits, so U+00E9 becomes "%C3%A9". Any other code point is one byte, since only U+0020 to
// U+007E can pass the set test.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  utf::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied unchanged, so "%4" and "%zz" stay as they
    // are.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace skw::url
