/*
 * Compiles a pattern into one shared, read-only bundle holding the matcher program, the required
 * literals and the capture names, and runs searches against it. compile parses the flags and then
 * the pattern, returning the first error text it meets. test and exec both go through run. run
 * borrows per-thread scratch memory for the search and, when a result is wanted, turns the flat
 * capture array into optional spans. On each thread the first lease takes the thread_local buffer;
 * a lease taken while that one is still alive allocates its own.
 */
#include "skw-platform/src/ecma_regex.h"

#include "skw-platform/src/ecma_regex_parser.h"
#include "skw-platform/src/ecma_regex_program.h"

namespace skw::regex {

// Held through shared_ptr<const Compiled>, so copies of a Regex share one compiled bundle and
// never change it.
struct Regex::Compiled {
  Program program;
  RequiredLiterals literals;
  std::vector<std::u16string> names;
};

namespace {

// Per-thread working memory, so that repeated searches do not allocate. A nested search on the
// same thread (from a stop test) gets its own.
struct ScratchLease {
  ScratchLease() {
    // A live lease already holds the shared buffer on this thread, as in a search started from
    // inside a stop test, so this one gets private memory instead of overwriting the outer
    // search's state.
    if (in_use) {
      own = std::make_unique<MatchScratch>();
      scratch = own.get();
    } else {
      in_use = true;
      scratch = &shared;
    }
  }
  ~ScratchLease() {
    // Only the lease that took the shared buffer releases it; a nested lease with its own memory
    // leaves the flag set for the outer lease.
    if (!own) in_use = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  MatchScratch* scratch;
  std::unique_ptr<MatchScratch> own;
  static thread_local MatchScratch shared;
  static thread_local bool in_use;
};

thread_local MatchScratch ScratchLease::shared;
thread_local bool ScratchLease::in_use = false;

}  // namespace

tl::expected<Regex, std::string> Regex::compile(std::u16string_view pattern, std::string_view flags) {
  auto f = parse_flags(flags);
  if (!f) return tl::unexpected(f.error());
  auto tree = parse_pattern(pattern, *f);
  if (!tree) return tl::unexpected(tree.error());
  auto compiled = std::make_shared<Compiled>();
  compiled->program = compile_program(*tree);
  compiled->literals = skw::regex::required_literals(*tree);
  // Moved out last, after the program and the literal analysis have both read the tree.
  compiled->names = std::move(tree->capture_names);
  return Regex(std::move(compiled));
}

Outcome Regex::run(std::u16string_view subject, std::size_t from, const StopTest& stop,
                   SearchResult* out) const {
  // Positions are kept in 32 bits; larger subjects are beyond any caller of this engine.
  if (subject.size() >= kUnset) return Outcome::too_deep;
  ScratchLease lease;
  MatchScratch& w = *lease.scratch;
  Outcome r = search(compiled_->program, subject, from, stop, w);
  if (out != nullptr) {
    out->outcome = r;
    // Cleared on every call, so groups is filled only when the outcome is found.
    out->groups.clear();
    if (r == Outcome::found) {
      // captures holds a start and end per group, group 0 first. For example {0, 5, kUnset,
      // kUnset} gives groups [Span{0, 5}, nullopt].
      for (std::size_t g = 0; g * 2 < w.captures.size(); ++g) {
        std::uint32_t a = w.captures[2 * g];
        std::uint32_t b = w.captures[2 * g + 1];
        if (a == kUnset || b == kUnset) {
          out->groups.emplace_back(std::nullopt);
        } else {
          out->groups.emplace_back(Span{a, b});
        }
      }
    }
  }
  return r;
}

Outcome Regex::test(std::u16string_view subject, const StopTest& stop) const {
  return run(subject, 0, stop, nullptr);
}

SearchResult Regex::exec(std::u16string_view subject, std::size_t from, const StopTest& stop) const {
  SearchResult result;
  run(subject, from, stop, &result);
  return result;
}

const RequiredLiterals& Regex::required_literals() const { return compiled_->literals; }
std::size_t Regex::capture_count() const { return compiled_->program.capture_count; }
const std::vector<std::u16string>& Regex::capture_names() const { return compiled_->names; }
const Flags& Regex::flags() const { return compiled_->program.flags; }

}  // namespace skw::regex
