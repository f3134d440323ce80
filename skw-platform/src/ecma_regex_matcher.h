#pragma once
// Backtracking matcher of compiled programs. Choice points and the undo records of captures and
// loop counters live on an explicit stack, so the native stack never grows with the subject; the
// number of pending entries is bounded, and a stop test is consulted while backtracking.

#include "skw-platform/src/ecma_regex_program.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace skw::regex {

enum class Outcome : std::uint8_t { found, not_found, too_deep, stopped };

// More pending backtrack entries than this give Outcome::too_deep.
inline constexpr std::size_t kMaxPendingBacktracks = 1'048'575;

inline constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

// Reusable working memory of the matcher (kept per thread by the callers to avoid allocations).
struct MatchScratch {
  struct Frame {
    std::uint32_t kind;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t c;
  };
  std::vector<Frame> stack;
  std::vector<std::uint32_t> captures;  // start and end per group, group 0 the whole match
  std::vector<std::uint32_t> loop_count;
  std::vector<std::uint32_t> loop_start;
  std::uint64_t steps = 0;  // backtracking steps of the last search
};

// Searches `subject` for the first match that starts at or after `from` (only at `from` with the
// sticky flag). On Outcome::found, scratch.captures holds the groups. The stop test, when set, is
// called every min(256, 262144 / subject length) backtracking steps (every step for subjects
// longer than 262144 units); resuming an alternative and giving up a start position each count
// as one step.
[[nodiscard]] Outcome search(const Program& program, std::u16string_view subject, std::size_t from,
                             const std::function<bool()>& stop, MatchScratch& scratch);

// The number of steps between two stop tests for a subject of `length` units.
[[nodiscard]] std::uint32_t stop_interval(std::size_t length);

}  // namespace skw::regex
