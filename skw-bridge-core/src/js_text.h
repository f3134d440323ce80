#pragma once
// ECMAScript text helpers shared by code navigation, diagnostics and error texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace skw {

// Whether the code point is ECMAScript white space or a line terminator (the set that
// String.prototype.trim removes).
bool is_js_space(char32_t cp);

// String.prototype.trim: the text without the ECMAScript white space and line terminators at both
// ends (U+0009–U+000D, U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000, U+FEFF). Everything in between, invalid UTF-8 included, is kept byte for byte.
std::string js_trim(std::string_view text);
std::u16string js_trim(std::u16string_view text);

// The longest prefix made of whole characters whose UTF-16 length is at most `n`; a character that
// would cross the limit is left out entirely. An invalid UTF-8 sequence counts as one character of
// one unit (it stands for U+FFFD).
std::string utf16_prefix(std::string_view text, std::size_t n);

}  // namespace skw
