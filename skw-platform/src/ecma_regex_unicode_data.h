#pragma once
// Unicode data of the regular-expression engine, generated from node by
// skw-platform/scripts/gen_ecma_regex_unicode_data.js into ecma_regex_unicode_data.cpp.

#include <cstddef>
#include <cstdint>

namespace skw::regex::unicode_data {

// A BMP code unit and its case canonicalisation (only units that change are listed, sorted).
struct CasePair {
  char16_t unit;
  char16_t canonical;
};

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

extern const CasePair kCasePairs[];
extern const std::size_t kCasePairCount;
extern const CodePointRange kIdStart[];
extern const std::size_t kIdStartCount;
extern const CodePointRange kIdContinue[];
extern const std::size_t kIdContinueCount;

}  // namespace skw::regex::unicode_data
