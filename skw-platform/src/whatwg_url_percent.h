#pragma once
// Percent-encoding and -decoding as URLs use them: the encode sets of the URL parser and the
// UTF-8 percent-encoding of single code points.

#include <string>
#include <string_view>

namespace skw::url {

// The code point sets whose members are written as %XX when they appear in a URL component.
// Each set contains the one before it where the comment says so; all contain the C0 controls and
// every code point above U+007E.
enum class EncodeSet {
  kC0Control,     // C0 controls and code points above U+007E
  kFragment,      // C0 control set and space " < > `
  kQuery,         // C0 control set and space " # < >
  kSpecialQuery,  // query set and '
  kPath,          // query set and ? ` { }
  kUserinfo,      // path set and / : ; = @ [ \ ] ^ |
};

// True when the ASCII code point `c` (or any code point above U+007E) belongs to `set`.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends the UTF-8 encoding of `c` to `out`, each byte written as %XX (upper-case hex) when
// the code point belongs to `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Bytes of `text` with every "%" followed by two hex digits replaced by the byte they name;
// any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace skw::url
