#pragma once
// Code-unit predicates and unit sets of the ECMAScript regular-expression engine (non-Unicode
// mode: everything works on UTF-16 code units).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skw::regex {

// Case canonicalisation of ignore-case matching without the Unicode flag: the upper-case form
// of the unit when that is a single unit, except that a non-ASCII unit never maps to ASCII.
const char16_t* canonical_table();
inline char16_t canonicalize(char16_t unit) {
  if (unit < 128) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
  return canonical_table()[unit];
}

// Every unit whose canonical form is `canonical`, in ascending order (empty when `canonical` is
// not itself canonical and nothing maps to it).
std::vector<char16_t> units_with_canonical(char16_t canonical);

inline bool is_line_terminator(char16_t u) { return u == 0x0A || u == 0x0D || u == 0x2028 || u == 0x2029; }
inline bool is_decimal_digit(char16_t u) { return u >= u'0' && u <= u'9'; }
inline bool is_word_unit(char16_t u) {
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || is_decimal_digit(u) || u == u'_';
}
// ECMAScript WhiteSpace and LineTerminator (the set of \s).
bool is_white_space(char16_t u);

// Characters allowed in capture group names.
bool is_id_start(char32_t cp);
bool is_id_continue(char32_t cp);

struct UnitRange {
  char16_t first;
  char16_t last;
};

// A set of code units kept as sorted, disjoint, non-adjacent ranges once normalised.
class UnitSet {
 public:
  void add(char16_t unit) { add_range(unit, unit); }
  void add_range(char16_t first, char16_t last);
  void add_set(const UnitSet& other);
  // The sets of \d \D \s \S \w \W, by their letter.
  void add_class_escape(char16_t letter);
  void normalize();

  [[nodiscard]] UnitSet complement() const;
  // {canonicalize(u) : u in this set}.
  [[nodiscard]] UnitSet canonicalized() const;

  [[nodiscard]] bool contains(char16_t unit) const;
  [[nodiscard]] std::size_t unit_count() const;
  [[nodiscard]] const std::vector<UnitRange>& ranges() const { return ranges_; }

 private:
  std::vector<UnitRange> ranges_;
  bool normalized_ = true;
};

// A compiled class test: a bitmap for Latin-1 and ranges above it. With `icase` the tested unit is
// canonicalised first (the set then holds canonical forms); `negate` inverts the answer.
class ClassMatcher {
 public:
  ClassMatcher(const UnitSet& members, bool negate, bool icase);
  [[nodiscard]] bool matches(char16_t unit) const {
    if (icase_) unit = canonicalize(unit);
    bool in = unit < 256 ? ((low_[unit >> 6] >> (unit & 63)) & 1) != 0 : in_high(unit);
    return in != negate_;
  }
  [[nodiscard]] const UnitSet& members() const { return members_; }
  [[nodiscard]] bool negated() const { return negate_; }
  [[nodiscard]] bool icase() const { return icase_; }

 private:
  [[nodiscard]] bool in_high(char16_t unit) const;

  UnitSet members_;
  std::uint64_t low_[4] = {0, 0, 0, 0};
  std::vector<UnitRange> high_;
  bool negate_;
  bool icase_;
};

}  // namespace skw::regex
