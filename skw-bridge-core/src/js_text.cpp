#include "skw-bridge-core/src/js_text.h"

#include "skw-platform/src/utf.h"

namespace skw {

bool is_js_space(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

std::string js_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_js_space(utf::decode_utf8(text, next))) break;
    begin = next;
  }
  // Walk forward to find where the trailing run of white space starts: UTF-8 cannot be decoded
  // backwards without care for invalid sequences, and a forward walk treats them as above.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_js_space(utf::decode_utf8(text, pos))) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::u16string js_trim(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_js_space(text[begin])) ++begin;
  while (end > begin && is_js_space(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::string utf16_prefix(std::string_view text, std::size_t n) {
  std::size_t units = 0;
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t width = utf::decode_utf8(text, pos) >= 0x10000 ? 2 : 1;
    if (units + width > n) break;
    units += width;
    keep = pos;
  }
  return std::string(text.substr(0, keep));
}

}  // namespace skw
