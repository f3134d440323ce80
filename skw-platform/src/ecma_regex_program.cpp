/*
 * Turns a parsed pattern tree into the flat instruction list of a Program, then copies in the
 * start-of-match hints that leading_units computes. A Compiler walks the tree once from the root
 * through emit, which appends instructions with add and patches forward targets (split, jump, look
 * and loop exits) once the code they point past exists. The back flag travels down the walk so
 * that lookbehind bodies are laid out to match right to left. Repeats take the simplest form that
 * fits: star over a one-unit matcher, split-and-jump code for ?, * and +, or a counted loop.
 */
#include "skw-platform/src/ecma_regex_program.h"

#include "skw-platform/src/ecma_regex_literals.h"

#include <algorithm>
#include <optional>

namespace skw::regex {

namespace {

using ast::Kind;

class Compiler {
 public:
  explicit Compiler(const ast::Tree& tree) : t_(tree) {
    prog_.capture_count = tree.capture_count;
    prog_.flags = tree.flags;
  }

  // run moves prog_ out, so it is called once per Compiler, as compile_program does.
  Program run() {
    emit(t_.root, false);
    add(Op::match);
    auto lead = leading_units(t_);
    prog_.anchored = lead.anchored;
    prog_.first_known = lead.first_known;
    // first_low is a 256-bit table in four 64-bit words, indexed by can_start as word u >> 6, bit
    // u & 63.
    std::copy(std::begin(lead.first_low), std::end(lead.first_low), prog_.first_low);
    prog_.first_high = lead.first_high;
    prog_.prefix = std::move(lead.prefix);
    return std::move(prog_);
  }

 private:
  std::uint32_t here() const { return static_cast<std::uint32_t>(prog_.code.size()); }

  // Returns the new instruction's index so callers can patch its a or b after later code is
  // emitted.
  std::uint32_t add(Op op, bool back = false, std::uint32_t a = 0, std::uint32_t b = 0) {
    prog_.code.push_back(Inst{op, back, a, b});
    return here() - 1;
  }

  // Shortest text the node can match (saturating).
  std::uint64_t min_length(std::uint32_t id) const {
    const auto& n = t_.nodes[id];
    switch (n.kind) {
      case Kind::unit:
      case Kind::set:
      case Kind::dot:
        return 1;
      case Kind::seq: {
        std::uint64_t sum = 0;
        // Sums are capped at 2^31 so long sequences and large counts cannot overflow; a unit
        // followed by a set gives 2.
        for (auto c : n.children) sum = std::min<std::uint64_t>(sum + min_length(c), 1u << 31);
        return sum;
      }
      case Kind::alt: {
        std::uint64_t best = 1u << 31;
        for (auto c : n.children) best = std::min(best, min_length(c));
        return best;
      }
      case Kind::group:
        return min_length(n.children[0]);
      case Kind::repeat:
        // The minimum count times the body's length: (ab){3,} gives 6, and a body of length 0
        // gives 0 whatever the count.
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(n.min) * min_length(n.children[0]),
                                       1u << 31);
      // Empty, assertions, lookarounds and backreferences consume nothing of their own, and a
      // backreference to an unset or empty group matches empty text, so they count as 0.
      default:
        return 0;
    }
  }

  // The node when it matches exactly one unit with a single test and holds no capture.
  std::optional<std::uint32_t> single_unit(std::uint32_t id) const {
    const auto& n = t_.nodes[id];
    if (n.kind == Kind::unit || n.kind == Kind::set || n.kind == Kind::dot) return id;
    // Only non-capturing groups are looked through, because star emits just the inner matcher and
    // a capturing group's saves would be lost.
    if (n.kind == Kind::group && n.index == 0) return single_unit(n.children[0]);
    return std::nullopt;
  }

  void emit_reset(std::uint32_t begin, std::uint32_t end) {
    if (begin < end) add(Op::reset, false, begin, end);
  }

  void emit(std::uint32_t id, bool back) {
    const auto& n = t_.nodes[id];
    const bool icase = t_.flags.ignore_case;
    switch (n.kind) {
      case Kind::empty:
        return;
      case Kind::unit: {
        // Under ignore case, unit_icase is used only when another unit shares the canonical form;
        // otherwise comparing with the original unit gives the same answer.
        char16_t canon = canonicalize(n.unit);
        if (icase && units_with_canonical(canon).size() > 1) {
          add(Op::unit_icase, back, canon);
        } else {
          add(Op::unit, back, n.unit);
        }
        return;
      }
      case Kind::set:
        prog_.classes.emplace_back(t_.sets[n.index], n.negate, icase);
        add(Op::cls, back, static_cast<std::uint32_t>(prog_.classes.size() - 1));
        return;
      case Kind::dot:
        add(t_.flags.dot_all ? Op::any : Op::dot, back);
        return;
      case Kind::seq:
        // Backwards, children are laid out last first, so the code consumes the subject in the
        // order it walks it.
        if (back) {
          for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) emit(*it, back);
        } else {
          for (auto c : n.children) emit(c, back);
        }
        return;
      case Kind::alt: {
        // Each branch but the last starts with a split whose a is the branch and whose b is
        // patched to the next branch; branches end with a jump patched to the common end. For
        // a|b|c: split, a, jump, split, b, jump, c, and both jumps land after c.
        std::vector<std::uint32_t> jumps;
        for (std::size_t k = 0; k < n.children.size(); ++k) {
          if (k + 1 < n.children.size()) {
            std::uint32_t split = add(Op::split, back, here() + 1);
            emit(n.children[k], back);
            jumps.push_back(add(Op::jump, back));
            prog_.code[split].b = here();
          } else {
            emit(n.children[k], back);
          }
        }
        for (auto j : jumps) prog_.code[j].a = here();
        return;
      }
      case Kind::group:
        if (n.index == 0) {
          emit(n.children[0], back);
          return;
        }
        // Backwards the end of the group is reached first, so the two saves swap.
        add(back ? Op::save_end : Op::save_start, back, n.index);
        emit(n.children[0], back);
        add(back ? Op::save_start : Op::save_end, back, n.index);
        return;
      case Kind::repeat:
        emit_repeat(n, back);
        return;
      case Kind::assertion:
        switch (n.assertion) {
          case ast::Assertion::line_start:
            add(t_.flags.multiline ? Op::line_start : Op::input_start, back);
            return;
          case ast::Assertion::line_end:
            add(t_.flags.multiline ? Op::line_end : Op::input_end, back);
            return;
          case ast::Assertion::word_boundary:
            add(Op::word_boundary, back);
            return;
          case ast::Assertion::not_word_boundary:
            add(Op::not_word_boundary, back);
            return;
        }
        return;
      case Kind::look: {
        // b is patched to the instruction after look_end, where matching resumes. Behind kinds
        // compile their body backwards and ahead kinds forwards, whichever direction the look
        // itself sits in.
        bool behind = n.look == ast::Look::behind || n.look == ast::Look::not_behind;
        std::uint32_t look = add(Op::look, back, static_cast<std::uint32_t>(n.look));
        emit(n.children[0], behind);
        add(Op::look_end, behind);
        prog_.code[look].b = here();
        return;
      }
      case Kind::backref:
        add(Op::backref, back, n.index, icase ? 1 : 0);
        return;
    }
  }

  void emit_repeat(const ast::Node& n, bool back) {
    const std::uint32_t body = n.children[0];
    // A maximum of 0 emits nothing and adds no LoopInfo; the body is never tried.
    if (n.max == 0) return;
    if (n.min == 1 && n.max == 1) {
      emit(body, back);
      return;
    }
    const auto loop = static_cast<std::uint32_t>(prog_.loops.size());
    prog_.loops.push_back(LoopInfo{n.min, n.max, n.greedy, n.captures_begin, n.captures_end});
    // A one-unit body without captures becomes star followed by that unit's matcher, and the
    // matcher repeats it using the LoopInfo's counts and greed.
    if (single_unit(body)) {
      add(Op::star, back, loop);
      emit(*single_unit(body), back);
      return;
    }
    // The split forms are used only when the body cannot match empty text; otherwise x* could loop
    // without consuming, so such bodies take the counted loop below.
    const bool never_empty = min_length(body) > 0;
    const bool unbounded = n.max == ast::kInfinite;
    if (never_empty && n.min == 0 && (n.max == 1 || unbounded)) {
      // x? and x*: choose between one more iteration and going on.
      std::uint32_t head = add(Op::split, back);
      // Captures inside the body are cleared at each iteration so a group set by an earlier
      // iteration does not survive into one that skips it.
      emit_reset(n.captures_begin, n.captures_end);
      emit(body, back);
      // x* jumps back to the split and x? falls through; set_split then orders the split's targets
      // by greed.
      if (unbounded) add(Op::jump, back, head);
      set_split(head, head + 1, here(), n.greedy);
      return;
    }
    if (never_empty && n.min == 1 && unbounded) {
      // x+: one iteration, then the choice.
      std::uint32_t start = here();
      // For greedy (ab)+ the code is reset, a, b, split(start, end): the split after the body
      // returns to start.
      emit_reset(n.captures_begin, n.captures_end);
      emit(body, back);
      std::uint32_t split = add(Op::split, back);
      set_split(split, start, here(), n.greedy);
      return;
    }
    // All other repeats, such as {2,5} or a body that can match empty text, use a counted loop;
    // the loop instruction's b is patched to the instruction after loop_next.
    add(Op::loop_init, back, loop);
    std::uint32_t head = add(Op::loop, back, loop);
    add(Op::loop_enter, back, loop);
    emit(body, back);
    add(Op::loop_next, back, loop, head);
    prog_.code[head].b = here();
  }

  void set_split(std::uint32_t split, std::uint32_t again, std::uint32_t out, bool greedy) {
    // split tries a first and b on backtracking, so greedy puts the body in a and the exit in b,
    // lazy the reverse.
    prog_.code[split].a = greedy ? again : out;
    prog_.code[split].b = greedy ? out : again;
  }

  const ast::Tree& t_;
  Program prog_;
};

}  // namespace

Program compile_program(const ast::Tree& tree) { return Compiler(tree).run(); }

}  // namespace skw::regex
