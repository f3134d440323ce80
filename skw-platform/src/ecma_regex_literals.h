#pragma once
// What every match of a pattern must contain or start with, for skipping subjects and positions
// that cannot match. The analysis is conservative: it never claims a literal a match could lack.

#include "skw-platform/src/ecma_regex_ast.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skw::regex {

// Every match contains at least one of `any_of` (none listed: nothing is known). With
// `ascii_case_insensitive` the literals are lower case and must be compared with ASCII letters
// folded; their other units compare exactly.
struct RequiredLiterals {
  std::vector<std::u16string> any_of;
  bool ascii_case_insensitive = false;

  // False only when the subject contains none of the literals, so no match is possible.
  [[nodiscard]] bool may_match(std::u16string_view subject) const;
};

[[nodiscard]] RequiredLiterals required_literals(const ast::Tree& tree);

// Where a match can start: only at the input start (`anchored`); when `first_known`, only at a
// unit below 256 whose bit is set in `first_low`, or at a unit from 256 up when `first_high`; and
// only where `prefix` follows when it is not empty.
struct Leading {
  bool anchored = false;
  bool first_known = false;
  std::uint64_t first_low[4] = {0, 0, 0, 0};
  bool first_high = false;
  std::u16string prefix;
};

[[nodiscard]] Leading leading_units(const ast::Tree& tree);

}  // namespace skw::regex
