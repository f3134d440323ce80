#include "skw-bridge-conn/src/js_string.h"

#include "skw-bridge-core/src/js_text.h"

namespace skw {

std::string remove_control_chars(std::string_view text) {
  // In UTF-8 these characters are single bytes that never occur inside a multi-byte sequence.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

std::string clean_display_text(std::string_view text, std::size_t max_units) {
  return std::string(utf16_prefix(js_trim(remove_control_chars(text)), max_units));
}

}  // namespace skw
