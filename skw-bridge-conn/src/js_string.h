#pragma once
// Cleaning of short display texts that the service sends for the user (tool names of notices),
// with the string rules of the service's JavaScript side.

#include <cstddef>
#include <string>
#include <string_view>

namespace skw {

// `text` without the characters below U+0020 and U+007F.
[[nodiscard]] std::string remove_control_chars(std::string_view text);

// Control characters removed, surrounding white space trimmed by the String.prototype.trim rules,
// then cut to the longest prefix of at most `max_units` UTF-16 code units that does not split a
// character.
[[nodiscard]] std::string clean_display_text(std::string_view text, std::size_t max_units);

}  // namespace skw
