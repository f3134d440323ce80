#pragma once
// Parser of ECMAScript regular-expression patterns without the Unicode flag, including the
// web-compatibility grammar browsers accept (literal "]" "{" "}", octal and identity escapes,
// "\c" without a control letter, quantified lookaheads, "\k" as a letter without named groups).

#include "skw-platform/src/ecma_regex_ast.h"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace skw::regex {

// Flags from their letters ("dgimsy"); a repeated or unknown letter, and the Unicode modes
// "u" and "v", are refused.
[[nodiscard]] tl::expected<Flags, std::string> parse_flags(std::string_view letters);

// The syntax tree of `pattern`, or a short English description of the syntax error.
[[nodiscard]] tl::expected<ast::Tree, std::string> parse_pattern(std::u16string_view pattern,
                                                                 const Flags& flags);

}  // namespace skw::regex
