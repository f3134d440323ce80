/*
 * Turns host text from the URL parser into a Host of one of five kinds. Bracketed text goes to the
 * IPv6 parser, and hosts of non-special schemes become percent-encoded opaque hosts. Other text is
 * percent-decoded and converted to ASCII: plain ASCII names are lower-cased, and other names go
 * through ICU's UTS #46 processor. The result is then checked for forbidden code points and, when
 * its last label is numeric, parsed as IPv4. Every kind stores its serialised form, so Host::text
 * is what a URL prints.
 */
#include "skw-platform/src/whatwg_url_host.h"

#include "skw-platform/src/utf.h"
#include "skw-platform/src/whatwg_url_percent.h"

#include <unicode/uidna.h>

#include <climits>
#include <memory>
#include <vector>

namespace skw::url {

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for any code point that is not a hex digit; both address parsers rely on
// the -1.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Opaque hosts fail on these code points; domains fail on these and on the extra code points of
// is_forbidden_domain_code_point.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to the ASCII result, so a '%' left after decoding, a C0 control or DEL makes the host
// fail.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns at least one part, and a trailing dot yields a final empty part: "a.b." gives {"a", "b",
// ""} and "" gives {""}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// IPv4 number parser: decimal, "0x" hex or leading-zero octal. Values saturate just above
// 2^32 so that arbitrarily long inputs stay safe; only "too large" matters past that point.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" parses as 0. A lone "0" is decimal, because octal needs two or more characters, so
  // "010" is 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // Every valid part is below 2^32, so the cap of 2^33 still fails any part that is too large. The
  // cap also keeps value * 16 from overflowing.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 33);
  std::uint64_t value = 0;
  for (char ch : text) {
    int digit = hex_digit(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Drops one trailing empty label, then tests the last label: all decimal digits, or a valid IPv4
// number. "a.0x1f" counts and "a.1b" does not. "." leaves an empty label, which parse_ipv4_number
// rejects.
bool ends_in_a_number(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// UTS #46 processor with the options URLs use; ICU documents its instances as usable from any
// thread once built.
const UIDNA* uts46() {
  struct Close {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  // Opened once on first use. If ICU cannot open the processor, the pointer is null and
  // uts46_to_ascii returns nothing.
  static const std::unique_ptr<UIDNA, Close> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, Close>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// Errors that URLs do not check: label and name lengths (VerifyDnsLength off) and hyphen
// placement (CheckHyphens off).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Converts into a buffer of twice the input size plus 64. When ICU reports an overflow with the
// needed length, it retries once with that length plus one. It fails on an ICU failure or on any
// error flag outside kIgnoredIdnaErrors, such as a bidi or joiner error.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The limit keeps domain.size() * 2 + 64 and the int32_t casts within range.
  if (idna == nullptr || domain.size() > INT_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Encodes only code points below U+0020 or above U+007E, so "a%20b" stays "a%20b" and an empty
// input gives a kEmpty host.
std::optional<Host> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::kC0Control);
  }
  return Host{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, out};
}

}  // namespace

// A plain ASCII name is only lower-cased, unless one of its labels starts with "xn--" in any case;
// such names and non-ASCII names go through UTS #46. So "ExAmple.COM" gives "example.com"
// directly, while "bücher.de" goes through ICU. An empty result fails.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  bool ascii = true;
  for (char ch : utf8_domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  bool ace_label = false;
  if (ascii) {
    for (std::string_view label : split_dots(utf8_domain)) {
      ace_label = ace_label || (label.size() >= 4 && ascii_lower(label[0]) == 'x' &&
                                ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-');
    }
  }
  std::optional<std::string> result;
  if (ascii && !ace_label) {
    result.emplace(utf8_domain);
    for (char& ch : *result) ch = ascii_lower(ch);
  } else {
    result = uts46_to_ascii(utf8_domain);
  }
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  // Only one trailing empty part is dropped, so "1.." still has an empty part and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last part holds 5-n bytes: it must be below 2^32 when it stands alone and
  // below 2^8 when there are four parts.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Writes the bytes most significant first, in decimal without leading zeros.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Reads up to eight pieces of one to four hex digits. A single "::" records in compress where the
// zeros go, and the pieces after it are moved to the end afterwards. The last 32 bits may be
// written in dotted decimal. "1::2" gives 1:0:0:0:0:0:0:2.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view text) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < text.size() ? text[i] : char32_t{0xFFFFFFFF}; };
  constexpr char32_t kEof = 0xFFFFFFFF;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    // A '.' after hex digits means an embedded IPv4 address starts there. The cursor goes back
    // over those digits, and at most six pieces may come before it, since the address fills two.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two dotted numbers fill one piece, the first as the high byte.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after compress to the end of the array, last piece first; the zeros
  // left behind form the "::" run. Without "::", exactly eight pieces are required.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater keeps the first of two equal runs, and starting best at 1 skips single zero
    // pieces. So 1:0:2:0:0:3:0:0 prints as "1:0:2::3:0:0".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      // A run at the start needs both colons. Elsewhere the previous piece's trailing ':' supplies
      // the first one, so a run at the end gives "1::".
      out += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  // Only a leading '[' selects IPv6, so "[::1" fails the bracket check.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::kIpv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);
  // An empty host of a special scheme fails here; an empty opaque host has already been returned
  // above as kEmpty.
  if (input.empty()) return std::nullopt;
  std::string encoded;
  // Re-encodes the code points as UTF-8 so percent_decode works on bytes; any decoded bytes that
  // are not valid UTF-8 become U+FFFD.
  for (char32_t c : input) utf::append_utf8(encoded, c);
  std::string domain = utf::lossy_utf8(percent_decode(encoded));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{HostKind::kIpv4, serialize_ipv4(*v4)};
  }
  return Host{HostKind::kDomain, *ascii};
}

}  // namespace skw::url
