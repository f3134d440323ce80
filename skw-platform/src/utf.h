#pragma once
// UTF-8 and UTF-16 conversions. Internally text is UTF-8; code that counts or cuts in UTF-16
// code units, regular expressions and globs work on std::u16string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skw::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value that starts at `pos` and advances `pos` past it. An invalid or
// truncated sequence yields U+FFFD and advances by its maximal valid prefix (at least one byte),
// as the WHATWG decoder and Node's Buffer.toString do.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);
void append_utf16(std::u16string& out, char32_t cp);

// Invalid UTF-8 sequences replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Length of the (lossily decoded) UTF-8 text in UTF-16 code units and in scalar values.
std::size_t utf16_length(std::string_view text);
std::size_t scalar_count(std::string_view text);

inline bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace skw::utf
