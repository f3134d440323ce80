/*
 * Runs two conservative analyses over the syntax tree. Analyzer recurses through the nodes, giving
 * each one an optional exact list (every text it can match) and an optional req list (every match
 * contains one of these). Both lists are capped in alternatives, literal length and class size;
 * required_literals keeps the better of the root's two lists. first_of, starts_anchored and
 * literal_prefix work out where a match can start, for leading_units. may_match then checks
 * whether a subject contains any required literal, folding ASCII case under ignore case.
 */
#include "skw-platform/src/ecma_regex_literals.h"

#include <algorithm>
#include <optional>

namespace skw::regex {

namespace {

using ast::Kind;

constexpr std::size_t kMaxAlternatives = 16;
constexpr std::size_t kMaxLiteralLength = 64;
constexpr std::size_t kMaxSetUnits = 8;

char16_t ascii_lower(char16_t u) { return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u; }

void sort_unique(std::vector<char16_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The exact units a unit or class node matches, when there are few of them.
std::optional<std::vector<char16_t>> matched_units(const ast::Tree& t, const ast::Node& n) {
  const bool icase = t.flags.ignore_case;
  std::vector<char16_t> out;
  if (n.kind == Kind::unit) {
    if (!icase) return std::vector<char16_t>{n.unit};
    // Under ignore case, a unit stands for every unit sharing its canonical form.
    return units_with_canonical(canonicalize(n.unit));
  }
  if (n.kind != Kind::set || n.negate) return std::nullopt;
  const UnitSet& members = t.sets[n.index];
  if (members.unit_count() > 8 * kMaxSetUnits) return std::nullopt;  // too many canonical forms anyway
  UnitSet values = icase ? members.canonicalized() : members;
  values.normalize();
  // This limits the number of canonical forms. Each form then expands to all its case variants, so
  // the total is checked again once the expansion is done.
  if (values.unit_count() > kMaxSetUnits) return std::nullopt;
  for (const auto& r : values.ranges()) {
    for (std::uint32_t u = r.first; u <= r.last; ++u) {
      if (!icase) {
        out.push_back(static_cast<char16_t>(u));
      } else {
        for (char16_t w : units_with_canonical(static_cast<char16_t>(u))) out.push_back(w);
      }
    }
  }
  sort_unique(out);
  if (out.size() > kMaxSetUnits) return std::nullopt;
  return out;
}

// ---- required literals ----

using Texts = std::vector<std::u16string>;

struct Info {
  std::optional<Texts> exact;  // every text the node can match
  std::optional<Texts> req;    // every match of the node contains one of these
};

// An empty literal occurs in every text and an empty list names nothing, so neither can be used to
// skip a subject.
bool usable(const std::optional<Texts>& t) {
  return t && !t->empty() && std::none_of(t->begin(), t->end(), [](const auto& s) { return s.empty(); });
}

std::size_t min_len(const Texts& t) {
  std::size_t m = kMaxLiteralLength + 1;
  for (const auto& s : t) m = std::min(m, s.size());
  return m;
}

// The better of two requirements: longer shortest literal first, then fewer alternatives.
std::optional<Texts> better(std::optional<Texts> a, std::optional<Texts> b) {
  // Longer shortest literal wins, then fewer alternatives, then a. {"abc"} beats {"ab","xyz"} on
  // length 3 against 2.
  if (!usable(a)) return usable(b) ? b : std::nullopt;
  if (!usable(b)) return a;
  std::size_t la = min_len(*a), lb = min_len(*b);
  if (la != lb) return la > lb ? a : b;
  return a->size() <= b->size() ? a : b;
}

std::optional<Texts> effective(const Info& i) { return better(i.exact, i.req); }

void dedupe(Texts& t) {
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
}

// Every concatenation of one text from a and one from b; nothing when the pairs exceed 16 or any
// result exceeds 64 units. {"a","b"} with {"c"} gives {"ac","bc"}.
std::optional<Texts> cross(const Texts& a, const Texts& b) {
  if (a.size() * b.size() > kMaxAlternatives) return std::nullopt;
  Texts out;
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (x.size() + y.size() > kMaxLiteralLength) return std::nullopt;
      out.push_back(x + y);
    }
  }
  dedupe(out);
  return out;
}

class Analyzer {
 public:
  explicit Analyzer(const ast::Tree& t) : t_(t) {}

  Info info(std::uint32_t id) {
    const auto& n = t_.nodes[id];
    switch (n.kind) {
      case Kind::empty:
      case Kind::assertion:
      case Kind::look:
        // Zero-width nodes match exactly the empty text, so they join a sequence's run without
        // breaking it.
        return Info{Texts{u""}, std::nullopt};
      case Kind::unit:
      case Kind::set: {
        auto units = matched_units(t_, n);
        if (!units) return {};
        Texts texts;
        // Under ignore case, texts are lowered in ASCII to suit the folded comparison in
        // contains_folded; "A" and "a" collapse into one text after dedupe.
        for (char16_t u : *units) texts.emplace_back(1, t_.flags.ignore_case ? ascii_lower(u) : u);
        dedupe(texts);
        return Info{texts, std::nullopt};
      }
      case Kind::dot:
      case Kind::backref:
        // These can match too many texts to list, so neither list is known.
        return {};
      case Kind::group:
        return info(n.children[0]);
      case Kind::seq:
        return seq(n);
      case Kind::alt:
        return alt(n);
      case Kind::repeat:
        return repeat(n);
    }
    return {};
  }

 private:
  // run holds the cross product of consecutive exact children. When a child is not exact, or the
  // product grows past the caps, the run so far is offered to best and a new run starts. For
  // "ab.cd" the candidates are {"ab"} and {"cd"}; they tie on length and count, so {"ab"} is kept.
  Info seq(const ast::Node& n) {
    Texts run{u""};
    bool all_exact = true;
    std::optional<Texts> best;
    for (auto c : n.children) {
      Info ci = info(c);
      if (ci.exact) {
        if (auto joined = cross(run, *ci.exact)) {
          run = std::move(*joined);
          continue;
        }
        best = better(best, run);
        // Overflow only ends the product; this child's texts are still adjacent to the children
        // after it, so they start the next run.
        run = *ci.exact;
        all_exact = false;
        continue;
      }
      best = better(best, run);
      best = better(best, ci.req);
      run = Texts{u""};
      all_exact = false;
    }
    if (all_exact) return Info{run, std::nullopt};
    return Info{std::nullopt, better(best, run)};
  }

  Info alt(const ast::Node& n) {
    // The exact list survives only if every branch is exact. The req list needs every branch to
    // give one, because a match may pass through any branch. Going over 16 alternatives drops
    // either list.
    std::optional<Texts> exact = Texts{};
    std::optional<Texts> req = Texts{};
    for (auto c : n.children) {
      Info ci = info(c);
      if (exact && ci.exact) {
        exact->insert(exact->end(), ci.exact->begin(), ci.exact->end());
        dedupe(*exact);
        if (exact->size() > kMaxAlternatives) exact.reset();
      } else {
        exact.reset();
      }
      auto e = effective(ci);
      if (req && e) {
        req->insert(req->end(), e->begin(), e->end());
        dedupe(*req);
        if (req->size() > kMaxAlternatives) req.reset();
      } else {
        req.reset();
      }
    }
    return Info{exact, req};
  }

  Info repeat(const ast::Node& n) {
    // With max 0 the child is never matched, so only the empty text is possible.
    if (n.max == 0) return Info{Texts{u""}, std::nullopt};
    Info ci = info(n.children[0]);
    if (n.min == 0) {
      // x? matches either the child's texts or nothing.
      if (n.max == 1 && ci.exact) {
        Texts t = *ci.exact;
        t.emplace_back();
        dedupe(t);
        return Info{t, std::nullopt};
      }
      return {};
    }
    std::optional<Texts> power;
    // The child's texts are repeated min times; the result is exact only when min equals max.
    // Otherwise it is a requirement: (ab){2,} requires "abab".
    if (ci.exact && n.min <= 8) {
      power = Texts{u""};
      for (std::uint32_t k = 0; k < n.min && power; ++k) power = cross(*power, *ci.exact);
    }
    if (power && n.min == n.max) return Info{power, std::nullopt};
    return Info{std::nullopt, better(power, effective(ci))};
  }

  const ast::Tree& t_;
};

// ---- leading units ----

// The units a match can start with: a Latin-1 bitmap and whether any higher unit can.
struct First {
  // A nullable node can match empty text, so the nodes after it also add to the first units.
  bool nullable = false;
  std::uint64_t low[4] = {0, 0, 0, 0};
  bool high = false;

  void add(char16_t u) {
    if (u < 256) {
      low[u >> 6] |= std::uint64_t{1} << (u & 63);
    } else {
      high = true;
    }
  }
  void add_all() {
    for (auto& w : low) w = ~std::uint64_t{0};
    high = true;
  }
  void merge(const First& f) {
    for (int k = 0; k < 4; ++k) low[k] |= f.low[k];
    high = high || f.high;
  }
};

First first_of(const ast::Tree& t, std::uint32_t id) {
  const auto& n = t.nodes[id];
  First f;
  switch (n.kind) {
    case Kind::empty:
    case Kind::assertion:
    case Kind::look:
      f.nullable = true;
      return f;
    case Kind::backref:
      f.nullable = true;
      // A back-reference can match empty text or any text, so it is nullable and can start with
      // anything.
      f.add_all();
      return f;
    case Kind::dot:
      f.add_all();
      return f;
    case Kind::unit:
      if (t.flags.ignore_case) {
        for (char16_t u : units_with_canonical(canonicalize(n.unit))) f.add(u);
      } else {
        f.add(n.unit);
      }
      return f;
    case Kind::set: {
      // Latin-1 membership is tested with the same matcher the search uses; high is set whenever
      // the class is negated, under ignore case, or when its last range reaches 256.
      const ClassMatcher m(t.sets[n.index], n.negate, t.flags.ignore_case);
      for (std::uint32_t u = 0; u < 256; ++u) {
        if (m.matches(static_cast<char16_t>(u))) f.add(static_cast<char16_t>(u));
      }
      const auto& ranges = t.sets[n.index].ranges();
      f.high = n.negate || t.flags.ignore_case || (!ranges.empty() && ranges.back().last >= 256);
      return f;
    }
    case Kind::group:
      return first_of(t, n.children[0]);
    case Kind::repeat:
      if (n.max == 0) {
        f.nullable = true;
        return f;
      }
      f = first_of(t, n.children[0]);
      if (n.min == 0) f.nullable = true;
      return f;
    case Kind::seq:
      // Children are merged up to and including the first one that cannot match empty; the
      // sequence is nullable only if all its children are.
      f.nullable = true;
      for (auto c : n.children) {
        First cf = first_of(t, c);
        f.merge(cf);
        if (!cf.nullable) {
          f.nullable = false;
          break;
        }
      }
      return f;
    case Kind::alt:
      for (auto c : n.children) {
        First cf = first_of(t, c);
        f.merge(cf);
        f.nullable = f.nullable || cf.nullable;
      }
      return f;
  }
  return f;
}

bool starts_anchored(const ast::Tree& t, std::uint32_t id) {
  const auto& n = t.nodes[id];
  switch (n.kind) {
    case Kind::assertion:
      // Without m, ^ matches only at the input start; with m it also matches after each line
      // terminator.
      return n.assertion == ast::Assertion::line_start && !t.flags.multiline;
    case Kind::seq:
      return !n.children.empty() && starts_anchored(t, n.children[0]);
    case Kind::group:
      return starts_anchored(t, n.children[0]);
    case Kind::alt:
      return std::all_of(n.children.begin(), n.children.end(), [&](auto c) { return starts_anchored(t, c); });
    default:
      return false;
  }
}

// Units at the start of the pattern that each match only themselves.
std::u16string literal_prefix(const ast::Tree& t) {
  std::u16string out;
  const auto& root = t.nodes[t.root];
  auto take = [&](const ast::Node& n) {
    if (n.kind != Kind::unit) return false;
    // Under ignore case, only units with no case variants are taken, so the prefix can be compared
    // exactly.
    if (t.flags.ignore_case && units_with_canonical(canonicalize(n.unit)).size() != 1) return false;
    out.push_back(n.unit);
    return true;
  };
  if (root.kind == Kind::seq) {
    for (auto c : root.children) {
      if (!take(t.nodes[c])) break;
    }
  } else {
    take(root);
  }
  // A prefix of a single unit is not reported.
  return out.size() >= 2 ? out : std::u16string{};
}

bool contains_folded(std::u16string_view subject, std::u16string_view lit) {
  if (lit.size() > subject.size()) return false;
  for (std::size_t i = 0; i + lit.size() <= subject.size(); ++i) {
    std::size_t k = 0;
    while (k < lit.size() && ascii_lower(subject[i + k]) == lit[k]) ++k;
    if (k == lit.size()) return true;
  }
  return false;
}

}  // namespace

bool RequiredLiterals::may_match(std::u16string_view subject) const {
  // With no literal known, no subject can be ruled out.
  if (any_of.empty()) return true;
  for (const auto& lit : any_of) {
    if (ascii_case_insensitive ? contains_folded(subject, lit)
                               : subject.find(lit) != std::u16string_view::npos) {
      return true;
    }
  }
  return false;
}

RequiredLiterals required_literals(const ast::Tree& tree) {
  RequiredLiterals out;
  out.ascii_case_insensitive = tree.flags.ignore_case;
  auto req = effective(Analyzer(tree).info(tree.root));
  if (usable(req)) out.any_of = std::move(*req);
  return out;
}

Leading leading_units(const ast::Tree& tree) {
  Leading out;
  out.anchored = starts_anchored(tree, tree.root);
  First f = first_of(tree, tree.root);
  // A first set that covers every unit, or a nullable pattern that can match empty anywhere,
  // places no limit on start positions.
  bool all = f.high &&
             std::all_of(std::begin(f.low), std::end(f.low), [](auto w) { return w == ~std::uint64_t{0}; });
  if (!f.nullable && !all) {
    out.first_known = true;
    std::copy(std::begin(f.low), std::end(f.low), out.first_low);
    out.first_high = f.high;
  }
  out.prefix = literal_prefix(tree);
  return out;
}

}  // namespace skw::regex
