#include "skw-bridge-core/src/base64_lenient.h"

#include <array>
#include <cstdint>

namespace skw::base64_lenient {

namespace {

constexpr std::int8_t kSkip = -1;
constexpr std::int8_t kEnd = -2;

// The value of each byte. Single bytes are enough: a non-ASCII character is a multi-byte UTF-8
// sequence whose bytes are all at least 0x80 and are skipped one by one, as its UTF-16 units
// would be.
constexpr std::array<std::int8_t, 256> make_digits() {
  std::array<std::int8_t, 256> digits{};
  for (auto& d : digits) d = kSkip;
  for (int c = 'A'; c <= 'Z'; ++c) digits[c] = static_cast<std::int8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) digits[c] = static_cast<std::int8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<std::int8_t>(c - '0' + 52);
  digits['+'] = digits['-'] = 62;
  digits['/'] = digits['_'] = 63;
  digits['='] = kEnd;
  return digits;
}

constexpr std::array<std::int8_t, 256> kDigits = make_digits();

char* put3(char* out, std::uint32_t group) {
  out[0] = static_cast<char>(group >> 16);
  out[1] = static_cast<char>((group >> 8) & 0xFF);
  out[2] = static_cast<char>(group & 0xFF);
  return out + 3;
}

}  // namespace

std::string decode(std::string_view text) {
  // At most one byte for each digit's six bits, plus the leftover of an unfinished group.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  char* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = in + text.size();
  std::uint32_t group = 0;
  int count = 0;
  while (in < end) {
    // Whole groups of four digits, the common case, a group at a time.
    if (count == 0) {
      while (end - in >= 4) {
        int a = kDigits[in[0]], b = kDigits[in[1]], c = kDigits[in[2]], d = kDigits[in[3]];
        if ((a | b | c | d) < 0) break;
        out = put3(out, static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d));
        in += 4;
      }
      if (in == end) break;
    }
    int digit = kDigits[*in++];
    if (digit == kEnd) break;
    if (digit == kSkip) continue;
    group = (group << 6) | static_cast<std::uint32_t>(digit);
    if (++count == 4) {
      out = put3(out, group);
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    *out++ = static_cast<char>(group >> 4);
  } else if (count == 3) {
    *out++ = static_cast<char>(group >> 10);
    *out++ = static_cast<char>((group >> 2) & 0xFF);
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

}  // namespace skw::base64_lenient
