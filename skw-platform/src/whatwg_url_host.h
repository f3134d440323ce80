#pragma once
// Host parsing and serialisation of URLs: domains (with internationalised names turned into
// their ASCII form), IPv4 addresses in all their number forms, bracketed IPv6 addresses, and the
// opaque hosts of non-special schemes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skw::url {

enum class HostKind {
  kDomain,  // an ASCII domain (lower case, punycode labels), or "localhost"
  kIpv4,
  kIpv6,
  kOpaque,  // host of a non-special scheme, percent-encoded as written
  kEmpty,   // the empty host of file URLs ("file:///x") and of "scheme://" forms
};

struct Host {
  HostKind kind = HostKind::kEmpty;
  // The host as it appears in a URL: dotted decimal for IPv4, bracketed and compressed for IPv6.
  std::string text;
};

// Parses the text between the authority's "@" and its port (or path). `is_opaque` is true for
// non-special schemes. Returns nothing when the text is not a valid host.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII as URLs do it: ASCII names without "xn--" labels are lower-cased; every other
// name goes through UTS #46 non-transitional processing (CheckBidi and CheckJoiners on,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off). Nothing on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

// IPv4 parser; nothing when the text is not an IPv4 address (also when a part is too large).
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

// IPv6 parser for the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view text);
// Lower-case hex pieces with the first longest run of two or more zero pieces written as "::";
// without brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace skw::url
