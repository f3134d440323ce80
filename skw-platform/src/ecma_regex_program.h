#pragma once
// The compiled form of a pattern: instructions for the backtracking matcher. Lookbehind bodies
// are compiled to match backwards (right to left), as ECMAScript evaluates them.

#include "skw-platform/src/ecma_regex_ast.h"
#include "skw-platform/src/ecma_regex_chars.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skw::regex {

enum class Op : std::uint8_t {
  unit,         // a = the unit
  unit_icase,   // a = canonical unit; the subject's unit is canonicalised before comparing
  cls,          // a = index into Program::classes
  any,          // any unit ("." with the s flag)
  dot,          // any unit but a line terminator
  split,        // try a, and on backtracking b
  jump,         // a
  save_start,   // capture a starts here (ends here when matching backwards)
  save_end,     // capture a ends here (starts here when matching backwards)
  reset,        // captures [a, b) become unset
  input_start,  // ^ without m
  input_end,    // $ without m
  line_start,   // ^ with m
  line_end,     // $ with m
  word_boundary,
  not_word_boundary,
  backref,  // a = capture, b = 1 under ignore case
  look,     // a = ast::Look kind, b = the instruction after the matching look_end
  look_end,
  loop_init,   // a = loop; its iteration count becomes 0
  loop,        // a = loop, b = exit; the body starts at the next instruction
  loop_enter,  // a = loop; counts the iteration, notes its start and resets its captures
  loop_next,   // a = loop, b = the loop instruction
  star,        // a = loop; repeats the one-unit matcher that follows; continues after it
  match,
};

struct Inst {
  Op op;
  bool back = false;  // matches right to left
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

struct LoopInfo {
  std::uint32_t min;
  std::uint32_t max;  // ast::kInfinite when unbounded
  bool greedy;
  std::uint32_t captures_begin;
  std::uint32_t captures_end;
};

struct Program {
  std::vector<Inst> code;
  std::vector<ClassMatcher> classes;
  std::vector<LoopInfo> loops;
  std::uint32_t capture_count = 0;  // not counting the whole match
  Flags flags;
  // Search acceleration: a match can only start at input start (`anchored`), only with a unit
  // that `can_start` accepts (when `first_known`), and only with `prefix` (when not empty).
  bool anchored = false;
  bool first_known = false;
  std::uint64_t first_low[4] = {0, 0, 0, 0};
  bool first_high = false;
  std::u16string prefix;

  [[nodiscard]] bool can_start(char16_t u) const {
    return u < 256 ? ((first_low[u >> 6] >> (u & 63)) & 1) != 0 : first_high;
  }
};

[[nodiscard]] Program compile_program(const ast::Tree& tree);

}  // namespace skw::regex
