#pragma once
// Syntax tree of a parsed regular expression, shared by the parser, the program compiler and the
// literal analysis.

#include "skw-platform/src/ecma_regex_chars.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skw::regex {

// Pattern flags the engine understands ("d", "g" and "y" are the caller's business except that
// "y" anchors a search at its start position).
struct Flags {
  bool ignore_case = false;  // i
  bool multiline = false;    // m
  bool dot_all = false;      // s
  bool global = false;       // g
  bool sticky = false;       // y
  bool has_indices = false;  // d
};

namespace ast {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class Kind : std::uint8_t {
  empty,      // matches the empty text
  unit,       // one code unit (compared canonically under ignore case)
  set,        // a character class or class escape
  dot,        // .
  seq,        // children in order
  alt,        // alternatives in order of preference
  group,      // capturing (capture > 0) or not
  repeat,     // quantified child
  assertion,  // ^ $ \b \B
  look,       // lookahead or lookbehind
  backref,    // \1, \k<name>
};

enum class Assertion : std::uint8_t { line_start, line_end, word_boundary, not_word_boundary };
enum class Look : std::uint8_t { ahead, not_ahead, behind, not_behind };

struct Node {
  Kind kind = Kind::empty;
  char16_t unit = 0;
  Assertion assertion = Assertion::line_start;
  Look look = Look::ahead;
  bool negate = false;      // set: [^...]
  bool greedy = true;       // repeat
  std::uint32_t index = 0;  // set: index into Tree::sets; group: capture number (0 = none); backref: group
  std::uint32_t min = 0;
  std::uint32_t max = 0;             // repeat; kInfinite when unbounded
  std::uint32_t captures_begin = 0;  // repeat/group/look: captures inside are [begin, end)
  std::uint32_t captures_end = 0;
  std::vector<std::uint32_t> children;
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<UnitSet> sets;
  std::uint32_t root = 0;
  std::uint32_t capture_count = 0;            // capturing groups, not counting the whole match
  std::vector<std::u16string> capture_names;  // index = capture number - 1; empty when unnamed
  Flags flags;
};

}  // namespace ast
}  // namespace skw::regex
