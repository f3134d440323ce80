#pragma once
// Unicode data of js_to_lower (String.prototype.toLowerCase), generated from node by
// skw-bridge-core/scripts/gen_js_value_lower_data.js into js_value_lower_data.cpp.

#include <cstddef>
#include <cstdint>

namespace skw::browser::lower_data {

// Code points first, first + stride, ... up to last map to themselves plus delta. Sorted, disjoint.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A code point whose lower case is more than one code point, with that lower case in UTF-8.
struct LowerSpecial {
  char32_t code_point;
  const char* lower_utf8;
};

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const LowerSpecial kLowerSpecials[];
extern const std::size_t kLowerSpecialCount;
extern const CodePointRange kCased[];
extern const std::size_t kCasedCount;
extern const CodePointRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;

}  // namespace skw::browser::lower_data
