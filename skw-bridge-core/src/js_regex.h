#pragma once
// Regular expressions of code navigation: ECMAScript patterns over UTF-16 text without the Unicode
// flag, so a supplementary character in a pattern stands for its two code units, as in a script.

#include "skw-platform/src/ecma_regex.h"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace skw {

using JsRegex = regex::Regex;

// Prefix of every compile error; the engine's or the rewriting's detail follows it.
inline constexpr std::string_view kInvalidRegexText = "정규식이 올바르지 않습니다: ";
// A supplementary character next to a "-" inside a character class.
inline constexpr std::string_view kAstralRangeText = "보충 문자는 문자 클래스 범위의 끝점으로 쓸 수 없습니다";

// Rewrites each supplementary character (above U+FFFF) of `pattern` so that it behaves as its two
// code units do in ECMAScript's non-Unicode mode: outside a class "[\uHHHH][\uLLLL]" (a following
// quantifier applies to the low surrogate only), inside a class both surrogates as members
// ("\uLLLL\uHHHH"). A backslash before a supplementary character is dropped. Fails with
// `kAstralRangeText` when such a character would be a class range end point.
[[nodiscard]] tl::expected<std::u16string, std::string> expand_astral(std::u16string_view pattern);

namespace js_regex {

// `expand_astral`, then the engine with the flag "i" when `ignore_case` (never "u"). Errors are
// `kInvalidRegexText` followed by the detail.
[[nodiscard]] tl::expected<JsRegex, std::string> compile(std::string_view pattern, bool ignore_case);

}  // namespace js_regex

}  // namespace skw
