/*
 * Runs a compiled instruction program against a UTF-16 subject by backtracking. search picks start
 * positions, skipping ahead with the literal prefix or first-unit test, and calls run for each;
 * run moves a program counter and a subject position through the instructions. Every choice point
 * and every change to captures, loop counters or lookaround nesting is pushed as a frame on the
 * scratch stack, and a failure pops frames until one of them resumes execution. The stack,
 * captures and loop counters all live in the caller's MatchScratch, which the Matcher constructor
 * resets before each search.
 */
#include "skw-platform/src/ecma_regex_matcher.h"

#include <algorithm>

namespace skw::regex {

namespace {

// Frames are four words and kind gives a, b and c their meaning. kChoice, the two star kinds and
// kLook resume execution when failure reaches them; undo_top only restores the state recorded by
// the two undo kinds.
enum FrameKind : std::uint32_t {
  kChoice,       // a = pc, b = position
  kUndoCapture,  // a = group, b = old start, c = old end
  kUndoLoop,     // a = loop, b = old count, c = old start
  kStarGreedy,   // a = continuation pc, b = current position, c = position after the minimum
  kStarLazy,     // a = star pc, b = current position, c = iterations still allowed
  kLook,         // a = look pc, b = position, c = enclosing look frame
};

// Value of look_top_ when no lookaround is open; otherwise look_top_ is the stack index of the
// innermost kLook frame.
constexpr std::uint32_t kNoLook = 0xFFFFFFFFu;

using Frame = MatchScratch::Frame;

class Matcher {
 public:
  // Group 0 is the whole match, so there are capture_count + 1 start/end pairs, all starting
  // unset. steps restarts at zero so stop tests are spaced from the start of this search.
  Matcher(const Program& p, std::u16string_view s, const std::function<bool()>& stop, MatchScratch& w)
      : p_(p),
        code_(p.code.data()),
        s_(s.data()),
        n_(static_cast<std::uint32_t>(s.size())),
        stop_(stop),
        w_(w),
        st_(w.stack),
        caps_(w.captures),
        interval_(stop_interval(s.size())) {
    st_.clear();
    caps_.assign(2 * (static_cast<std::size_t>(p.capture_count) + 1), kUnset);
    w_.loop_count.assign(p.loops.size(), 0);
    w_.loop_start.assign(p.loops.size(), 0);
    w_.steps = 0;
  }

  // Starts run from from through n_ inclusive, since an empty match may begin at the end of the
  // subject. An anchored, non-sticky program can only match at 0, and a sticky one is tried only
  // at from.
  Outcome search(std::uint32_t from) {
    if (from > n_) return Outcome::not_found;
    const bool sticky = p_.flags.sticky;
    if (p_.anchored && from > 0 && !sticky) return Outcome::not_found;
    for (std::uint32_t start = from; start <= n_; ++start) {
      // May move start forward; false means no later position can begin a match either.
      if (!sticky && !skip_to_candidate(start)) return Outcome::not_found;
      std::uint32_t end = 0;
      Outcome r = run(start, end);
      if (r == Outcome::found) {
        caps_[0] = start;
        caps_[1] = end;
        return r;
      }
      // too_deep and stopped end the search at once instead of trying the next start.
      if (r != Outcome::not_found) return r;
      if (sticky || p_.anchored) break;
      // Giving up a start position counts as one step toward the stop test.
      if (step()) return Outcome::stopped;
    }
    return Outcome::not_found;
  }

 private:
  // Moves `start` to the next position where a match can begin; false when there is none.
  bool skip_to_candidate(std::uint32_t& start) const {
    // The next occurrence of the literal prefix is the next candidate; for example, prefix "ab" in
    // "xxab" with start 0 moves start to 2.
    if (!p_.prefix.empty()) {
      auto at = std::u16string_view(s_, n_).find(p_.prefix, start);
      if (at == std::u16string_view::npos) return false;
      start = static_cast<std::uint32_t>(at);
      return true;
    }
    // Without a first-unit set every position stays a candidate.
    if (!p_.first_known) return true;
    while (start < n_ && !p_.can_start(s_[start])) ++start;
    return start < n_;
  }

  // Calls stop_ only on every interval_-th step; with interval_ 256 that is at steps 256, 512 and
  // so on.
  bool step() {
    ++w_.steps;
    return stop_ && w_.steps % interval_ == 0 && stop_();
  }

  // A full stack makes push return false, which run turns into Outcome::too_deep through
  // SKW_PUSH_OR_DEEP.
  bool push(std::uint32_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c = 0) {
    if (st_.size() >= kMaxPendingBacktracks) return false;
    st_.push_back(Frame{kind, a, b, c});
    return true;
  }

  // For unit_icase the subject unit is canonicalized and compared with m.a unchanged, so m.a must
  // already be canonical. In run's calls the default branch is reached by dot.
  bool one(const Inst& m, char16_t c) const {
    switch (m.op) {
      case Op::unit:
        return c == m.a;
      case Op::unit_icase:
        return canonicalize(c) == m.a;
      case Op::cls:
        return p_.classes[m.a].matches(c);
      case Op::any:
        return true;
      default:
        return !is_line_terminator(c);
    }
  }

  // Matches the one-unit matcher m at pos in its direction.
  bool one_at(const Inst& m, std::uint32_t& pos) const {
    // Forward matchers read the unit at pos and advance; backward ones, used inside lookbehind,
    // read the unit before pos and step left. pos is left unchanged on failure.
    if (!m.back) {
      if (pos < n_ && one(m, s_[pos])) return ++pos, true;
    } else {
      if (pos > 0 && one(m, s_[pos - 1])) return --pos, true;
    }
    return false;
  }

  // A position past the end is not a word unit, so a word unit at the end of the subject is
  // followed by a boundary.
  bool is_word_at(std::uint32_t i) const { return i < n_ && is_word_unit(s_[i]); }

  // Both the old start and end of the group are recorded before one slot changes, so undoing
  // restores the pair; slot 5, for example, is the end of group 2.
  bool set_capture(std::uint32_t slot, std::uint32_t value) {
    std::uint32_t g = slot / 2;
    if (!push(kUndoCapture, g, caps_[2 * g], caps_[2 * g + 1])) return false;
    caps_[slot] = value;
    return true;
  }

  // Groups already unset are skipped so no undo frame is pushed for them.
  bool reset_captures(std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t g = begin; g < end; ++g) {
      if (caps_[2 * g] == kUnset && caps_[2 * g + 1] == kUnset) continue;
      if (!push(kUndoCapture, g, caps_[2 * g], caps_[2 * g + 1])) return false;
      caps_[2 * g] = caps_[2 * g + 1] = kUnset;
    }
    return true;
  }

  // An unset group matches the empty text. The length is tested as n_ - pos < len, which does not
  // overflow. For example, group 1 spanning 2..5 tried forward at pos 7 compares s_[2..5) with
  // s_[7..10) and leaves pos at 10. A nonzero in.b makes units that differ still match when their
  // canonical forms are equal.
  bool backref(const Inst& in, std::uint32_t& pos) const {
    std::uint32_t from = caps_[2 * in.a];
    std::uint32_t to = caps_[2 * in.a + 1];
    if (from == kUnset || to == kUnset) return true;
    std::uint32_t len = to - from;
    std::uint32_t at;
    if (!in.back) {
      if (n_ - pos < len) return false;
      at = pos;
    } else {
      if (pos < len) return false;
      at = pos - len;
    }
    for (std::uint32_t k = 0; k < len; ++k) {
      char16_t x = s_[from + k];
      char16_t y = s_[at + k];
      if (x != y && (in.b == 0 || canonicalize(x) != canonicalize(y))) return false;
    }
    pos = in.back ? at : at + len;
    return true;
  }

  // Choice and star frames reaching here are just discarded; a kLook frame hands look_top_ back to
  // the enclosing lookaround.
  void undo_top() {
    const Frame& f = st_.back();
    if (f.kind == kUndoCapture) {
      caps_[2 * f.a] = f.b;
      caps_[2 * f.a + 1] = f.c;
    } else if (f.kind == kUndoLoop) {
      w_.loop_count[f.a] = f.b;
      w_.loop_start[f.a] = f.c;
    } else if (f.kind == kLook) {
      look_top_ = f.c;
    }
    st_.pop_back();
  }

  Outcome run(std::uint32_t start, std::uint32_t& end);

  const Program& p_;
  const Inst* code_;
  const char16_t* s_;
  std::uint32_t n_;
  // stop_, st_ and caps_ are references into caller-owned objects, so the Matcher must not outlive
  // them.
  const std::function<bool()>& stop_;
  MatchScratch& w_;
  std::vector<Frame>& st_;
  std::vector<std::uint32_t>& caps_;
  std::uint32_t interval_;
  std::uint32_t look_top_ = kNoLook;
};

// Any failed push or capture change ends the whole run with too_deep.
#define SKW_PUSH_OR_DEEP(...) \
  if (!(__VA_ARGS__)) return Outcome::too_deep

// Executes from pc 0 at start until a match instruction or until unwinding empties the stack. On
// not_found the stack is left empty, which is why look_top_ can start again at kNoLook for the
// next start position.
Outcome Matcher::run(std::uint32_t start, std::uint32_t& end) {
  std::uint32_t pc = 0;
  std::uint32_t pos = start;
  look_top_ = kNoLook;
  for (;;) {
    const Inst& in = code_[pc];
    switch (in.op) {
      case Op::unit:
      case Op::unit_icase:
      case Op::cls:
      case Op::any:
      case Op::dot:
        if (!one_at(in, pos)) goto fail;
        ++pc;
        continue;
      // Tries target a first and records target b, at the current position, as the alternative.
      case Op::split:
        SKW_PUSH_OR_DEEP(push(kChoice, in.b, pos));
        pc = in.a;
        continue;
      case Op::jump:
        pc = in.a;
        continue;
      case Op::save_start:
        SKW_PUSH_OR_DEEP(set_capture(2 * in.a, pos));
        ++pc;
        continue;
      case Op::save_end:
        SKW_PUSH_OR_DEEP(set_capture(2 * in.a + 1, pos));
        ++pc;
        continue;
      case Op::reset:
        SKW_PUSH_OR_DEEP(reset_captures(in.a, in.b));
        ++pc;
        continue;
      case Op::input_start:
        if (pos != 0) goto fail;
        ++pc;
        continue;
      case Op::input_end:
        if (pos != n_) goto fail;
        ++pc;
        continue;
      case Op::line_start:
        if (pos != 0 && !is_line_terminator(s_[pos - 1])) goto fail;
        ++pc;
        continue;
      case Op::line_end:
        if (pos != n_ && !is_line_terminator(s_[pos])) goto fail;
        ++pc;
        continue;
      case Op::word_boundary:
      case Op::not_word_boundary: {
        // A boundary is where exactly one side is a word unit; at pos 0 before a word unit, false
        // != true gives a boundary.
        bool boundary = (pos > 0 && is_word_at(pos - 1)) != is_word_at(pos);
        if (boundary != (in.op == Op::word_boundary)) goto fail;
        ++pc;
        continue;
      }
      case Op::backref:
        if (!backref(in, pos)) goto fail;
        ++pc;
        continue;
      case Op::look:
        // Records the look instruction, the position at entry and the enclosing lookaround, then
        // makes this frame the innermost one; the body starts at pc + 1.
        SKW_PUSH_OR_DEEP(push(kLook, pc, pos, look_top_));
        look_top_ = static_cast<std::uint32_t>(st_.size() - 1);
        ++pc;
        continue;
      // Reached when a lookaround body has matched.
      case Op::look_end: {
        const std::uint32_t mark = look_top_;
        const Frame frame = st_[mark];
        const auto kind = static_cast<ast::Look>(code_[frame.a].a);
        look_top_ = frame.c;
        if (kind == ast::Look::ahead || kind == ast::Look::behind) {
          // The body matched: drop its choice points (a lookaround is never re-entered) but keep
          // the undo records of what it captured.
          std::size_t w = mark;
          // Compaction starts at mark, so the kLook frame itself and every choice frame above it
          // are overwritten, while the kept undo frames slide down.
          for (std::size_t k = mark + 1; k < st_.size(); ++k) {
            if (st_[k].kind == kUndoCapture || st_[k].kind == kUndoLoop) st_[w++] = st_[k];
          }
          st_.resize(w);
          // A lookaround consumes nothing: matching resumes at the entry position, after the
          // lookaround's body.
          pos = frame.b;
          pc = code_[frame.a].b;
          continue;
        }
        while (st_.size() > mark + 1) undo_top();
        st_.pop_back();
        goto fail;
      }
      case Op::loop_init:
        // Saving the counter and start lets an enclosing loop re-enter this loop and later get the
        // outer iteration's values back.
        SKW_PUSH_OR_DEEP(push(kUndoLoop, in.a, w_.loop_count[in.a], w_.loop_start[in.a]));
        w_.loop_count[in.a] = 0;
        ++pc;
        continue;
      // Below min the body is forced, and at max the loop exits to in.b. Between them, a greedy
      // loop enters the body and keeps the exit as an alternative, and a lazy loop exits and keeps
      // the body as one. For {2,3} greedy, counts 0 and 1 are forced, count 2 pushes the exit and
      // count 3 exits.
      case Op::loop: {
        const LoopInfo& li = p_.loops[in.a];
        const std::uint32_t count = w_.loop_count[in.a];
        if (count < li.min) {
          ++pc;
        } else if (count == li.max) {
          pc = in.b;
        } else if (li.greedy) {
          SKW_PUSH_OR_DEEP(push(kChoice, in.b, pos));
          ++pc;
        } else {
          SKW_PUSH_OR_DEEP(push(kChoice, pc + 1, pos));
          pc = in.b;
        }
        continue;
      }
      case Op::loop_enter: {
        const LoopInfo& li = p_.loops[in.a];
        SKW_PUSH_OR_DEEP(push(kUndoLoop, in.a, w_.loop_count[in.a], w_.loop_start[in.a]));
        ++w_.loop_count[in.a];
        w_.loop_start[in.a] = pos;
        // Groups inside the loop start each iteration unset.
        SKW_PUSH_OR_DEEP(reset_captures(li.captures_begin, li.captures_end));
        ++pc;
        continue;
      }
      case Op::loop_next: {
        const LoopInfo& li = p_.loops[in.a];
        // An iteration beyond the minimum that matched the empty text fails.
        if (w_.loop_count[in.a] - 1 >= li.min && pos == w_.loop_start[in.a]) goto fail;
        pc = in.b;
        continue;
      }
      // The single-unit body sits at pc + 1 and the continuation at pc + 2.
      case Op::star: {
        const LoopInfo& li = p_.loops[in.a];
        const Inst& m = code_[pc + 1];
        const std::uint32_t begin = pos;
        // A greedy star takes as many units as allowed, then pushes one frame standing for every
        // shorter length instead of one frame per unit. Forward "a*" taking 4 units from 10 pushes
        // b = 14 and c = 10.
        if (li.greedy) {
          std::uint32_t count = 0;
          while (count < li.max && one_at(m, pos)) ++count;
          if (count < li.min) goto fail;
          if (count > li.min) {
            std::uint32_t at_min = m.back ? begin - li.min : begin + li.min;
            SKW_PUSH_OR_DEEP(push(kStarGreedy, pc + 2, pos, at_min));
          }
        } else {
          for (std::uint32_t count = 0; count < li.min; ++count) {
            if (!one_at(m, pos)) goto fail;
          }
          // A lazy star takes only min units and pushes a frame that can take more later, carrying
          // how many more are allowed.
          if (li.max > li.min) {
            // kInfinite is kept as is so the count never runs out.
            std::uint32_t left = li.max == ast::kInfinite ? ast::kInfinite : li.max - li.min;
            SKW_PUSH_OR_DEEP(push(kStarLazy, pc, pos, left));
          }
        }
        pc += 2;
        continue;
      }
      case Op::match:
        end = pos;
        return Outcome::found;
    }

  fail:
    // Undo frames are applied and discarded through the default branch; a frame that resumes sets
    // pc and pos and leaves the loop after counting a step.
    for (;;) {
      if (st_.empty()) return Outcome::not_found;
      Frame& f = st_.back();
      switch (f.kind) {
        case kChoice:
          pc = f.a;
          pos = f.b;
          st_.pop_back();
          break;
        case kStarGreedy: {
          // f.a - 1 is the star's one-unit instruction; giving back one unit moves the position
          // one unit toward the star's start.
          const bool back = code_[f.a - 1].back;
          std::uint32_t next = back ? f.b + 1 : f.b - 1;
          const Inst& cont = code_[f.a];
          // With a literal forward unit next, positions where that unit cannot match are skipped.
          // For ".*x" on "axbb" from 0, b = 4 and c = 0; next goes 3, 2, then stops at 1 on 'x'.
          if (!back && cont.op == Op::unit && !cont.back) {
            // Give back units until the next one is the unit that must follow.
            while (next != f.c && s_[next] != cont.a) --next;
            if (s_[next] != cont.a) {
              st_.pop_back();
              continue;
            }
          }
          // Reaching the position after the minimum is the last alternative, so the frame goes;
          // otherwise it is updated in place for the next give-back.
          if (next == f.c) {
            st_.pop_back();
          } else {
            f.b = next;
          }
          pos = next;
          pc = f.a;
          break;
        }
        // Takes one more unit from the last tried end. If that fails, no longer match exists and
        // the frame is dropped; the frame also goes when the allowed count reaches zero.
        case kStarLazy: {
          const Inst& m = code_[f.a + 1];
          std::uint32_t next = f.b;
          if (!one_at(m, next)) {
            st_.pop_back();
            continue;
          }
          pc = f.a + 2;
          pos = next;
          if (f.c != ast::kInfinite) --f.c;
          if (f.c == 0) {
            st_.pop_back();
          } else {
            f.b = next;
          }
          break;
        }
        // Unwinding reached the lookaround's own frame, so its body failed in every way. A
        // positive assertion therefore fails and unwinding goes on.
        case kLook: {
          const Inst& look = code_[f.a];
          const auto kind = static_cast<ast::Look>(look.a);
          std::uint32_t at = f.b;
          look_top_ = f.c;
          st_.pop_back();
          if (kind == ast::Look::ahead || kind == ast::Look::behind) continue;
          // The body of a negative lookaround failed: the assertion holds.
          pos = at;
          pc = look.b;
          break;
        }
        default:
          undo_top();
          continue;
      }
      // Each resumed alternative counts as one step toward the stop test.
      if (step()) return Outcome::stopped;
      break;
    }
  }
}

#undef SKW_PUSH_OR_DEEP

}  // namespace

// Longer subjects get shorter intervals: length 4096 gives 64, length 1000 gives 262, clamped to
// 256, and lengths above 262144 give 1. Length 0 is handled first to avoid dividing by zero.
std::uint32_t stop_interval(std::size_t length) {
  if (length == 0) return 256;
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(262144 / length, 1, 256));
}

Outcome search(const Program& program, std::u16string_view subject, std::size_t from,
               const std::function<bool()>& stop, MatchScratch& scratch) {
  // Rejected before from is narrowed to 32 bits.
  if (from > subject.size()) return Outcome::not_found;
  return Matcher(program, subject, stop, scratch).search(static_cast<std::uint32_t>(from));
}

}  // namespace skw::regex
