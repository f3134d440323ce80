#include "skw-bridge-core/src/base64_lenient.h"

#include <cstdint>

namespace skw::base64_lenient {

namespace {

constexpr int kSkip = -1;

// Looks at single bytes: a non-ASCII character is a multi-byte UTF-8 sequence whose bytes are all
// at least 0x80 and are skipped one by one, as its UTF-16 units would be.
constexpr int digit_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return kSkip;
}

}  // namespace

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int count = 0;
  for (char ch : text) {
    if (ch == '=') break;
    int digit = digit_of(static_cast<unsigned char>(ch));
    if (digit == kSkip) continue;
    group = (group << 6) | static_cast<std::uint32_t>(digit);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

}  // namespace skw::base64_lenient
