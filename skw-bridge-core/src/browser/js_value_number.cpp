// Number::toString and StringToNumber of js_value.h.

#include "skw-bridge-core/src/browser/js_value.h"

#include "skw-bridge-core/src/js_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace skw::browser {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int radix_digit(char c, int bits) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && value < (1 << bits) ? value : -1;
}

// The digits of a 0x, 0o or 0b literal (each worth `bits` bits), correctly rounded to a double.
double parse_power_of_two_radix(std::string_view digits, int bits) {
  if (digits.empty()) return kNaN;
  std::uint64_t top = 0;  // the first 64 significant bits
  bool sticky = false;    // any 1 bit after them
  std::int64_t length = 0;
  for (char c : digits) {
    int digit = radix_digit(c, bits);
    if (digit < 0) return kNaN;
    for (int b = bits - 1; b >= 0; --b) {
      unsigned bit = (static_cast<unsigned>(digit) >> b) & 1U;
      if (length == 0 && bit == 0) continue;
      if (length < 64) {
        top = (top << 1) | bit;
      } else {
        sticky = sticky || bit != 0;
      }
      ++length;
    }
  }
  if (length <= 64) return static_cast<double>(top);
  // Folding the dropped bits into the lowest kept bit (11 below the last bit of the double's
  // mantissa) keeps the conversion's round-half-to-even exact.
  double rounded = static_cast<double>(top | (sticky ? 1U : 0U));
  return std::ldexp(rounded, static_cast<int>(std::min<std::int64_t>(length - 64, 4096)));
}

// Validates StrUnsignedDecimalLiteral (without "Infinity"): digits, an optional fraction, at least
// one digit in all, and an optional exponent with at least one digit.
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  // Skips a run of decimal digits and answers its length.
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  std::size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

// For a valid decimal literal whose value does not fit a double: whether it is too large (rather
// than too small). Compares the decimal position of its first significant digit with zero.
bool overflows(std::string_view text) {
  std::int64_t position = 0;  // value is below 10^position, from the mantissa alone
  bool significant = false;
  bool fraction = false;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else if (!fraction) {
      if (significant || text[i] != '0') ++position;
      significant = significant || text[i] != '0';
    } else if (!significant) {
      if (text[i] != '0')
        significant = true;
      else
        --position;
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    for (; i < text.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

}  // namespace

std::string number_to_string(double number) {
  if (std::isnan(number)) return "NaN";
  if (number == 0) return "0";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  std::string out;
  if (number < 0) {
    out.push_back('-');
    number = -number;
  }
  // Shortest round-trip digits in the form d[.ddd]e±x; ECMAScript's n is x + 1.
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

double string_to_number(std::string_view text) {
  std::string trimmed = js_trim(text);
  std::string_view s = trimmed;
  if (s.empty()) return 0;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        return parse_power_of_two_radix(s.substr(2), 4);
      case 'o':
      case 'O':
        return parse_power_of_two_radix(s.substr(2), 3);
      case 'b':
      case 'B':
        return parse_power_of_two_radix(s.substr(2), 1);
      default:
        break;
    }
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double value;
  if (s == "Infinity") {
    value = kInfinity;
  } else if (!is_decimal_literal(s)) {
    return kNaN;
  } else {
    auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      value = overflows(s) ? kInfinity : 0.0;
    } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
      return kNaN;
    }
  }
  return negative ? -value : value;
}

}  // namespace skw::browser
