/*
 * Holds the non-Unicode case tables, the white-space and identifier predicates, and the UnitSet
 * and ClassMatcher code. The case tables are built once on first use: a canonical form for every
 * code unit, plus the list of units that share each canonical form. A UnitSet takes ranges in any
 * order and tracks whether appending has kept them sorted and separated; normalize sorts and
 * merges them only when needed. A ClassMatcher normalises its set once, canonicalising it first
 * under ignore case, and then answers with a Latin-1 bitmap plus a binary search over the higher
 * ranges.
 */
#include "skw-platform/src/ecma_regex_chars.h"

#include "skw-platform/src/ecma_regex_unicode_data.h"

#include <algorithm>
#include <array>
#include <memory>

namespace skw::regex {

namespace {

struct CaseTables {
  std::array<char16_t, 0x10000> canonical{};
  // preimages[c]: units whose canonical form is c, only for canonical forms that other units
  // map to; every other canonical unit has only itself.
  std::vector<std::vector<char16_t>> preimages;
  // Stored as uint16 with an offset of one, so the number of preimage lists must stay below 65536.
  std::vector<std::uint16_t> preimage_index;  // 0 = none, else index + 1 into preimages
};

const CaseTables& case_tables() {
  // Function-local static, so the tables are built once, by the first caller, with thread-safe
  // initialisation.
  static const std::unique_ptr<CaseTables> tables = [] {
    auto t = std::make_unique<CaseTables>();
    // Every unit starts as its own canonical form; the case-pair data then overrides the units
    // that map elsewhere.
    for (std::uint32_t u = 0; u < 0x10000; ++u) t->canonical[u] = static_cast<char16_t>(u);
    for (std::size_t i = 0; i < unicode_data::kCasePairCount; ++i) {
      t->canonical[unicode_data::kCasePairs[i].unit] = unicode_data::kCasePairs[i].canonical;
    }
    t->preimage_index.assign(0x10000, 0);
    for (std::uint32_t u = 0; u < 0x10000; ++u) {
      char16_t c = t->canonical[u];
      // A unit that maps to itself adds nothing here; it gets a list only when some other unit
      // maps to it.
      if (c == u) continue;
      if (t->preimage_index[c] == 0) {
        t->preimages.emplace_back();
        t->preimage_index[c] = static_cast<std::uint16_t>(t->preimages.size());
        // The list for c includes c itself when c is canonical. If x maps to c and c maps to
        // itself, the list for c becomes {c, x}.
        if (t->canonical[c] == c) t->preimages.back().push_back(c);
      }
      t->preimages[t->preimage_index[c] - 1].push_back(static_cast<char16_t>(u));
    }
    // Sorting gives the ascending order that units_with_canonical promises.
    for (auto& list : t->preimages) std::sort(list.begin(), list.end());
    return t;
  }();
  return *tables;
}

bool in_ranges(const unicode_data::CodePointRange* ranges, std::size_t count, char32_t cp) {
  const auto* end = ranges + count;
  // upper_bound finds the first range starting after cp, so only the range before it can hold cp;
  // this needs ranges sorted by first and disjoint.
  const auto* it = std::upper_bound(ranges, end, cp, [](char32_t v, const auto& r) { return v < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

}  // namespace

const char16_t* canonical_table() { return case_tables().canonical.data(); }

std::vector<char16_t> units_with_canonical(char16_t canonical) {
  const auto& t = case_tables();
  // There are three cases: a listed canonical form returns its list, a non-canonical unit that
  // nothing maps to returns nothing, and any other unit returns only itself.
  if (auto idx = t.preimage_index[canonical]; idx != 0) return t.preimages[idx - 1];
  if (t.canonical[canonical] != canonical) return {};
  return {canonical};
}

bool is_white_space(char16_t u) {
  switch (u) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return u >= 0x2000 && u <= 0x200A;
  }
}

bool is_id_start(char32_t cp) {
  return cp == U'$' || cp == U'_' || in_ranges(unicode_data::kIdStart, unicode_data::kIdStartCount, cp);
}

bool is_id_continue(char32_t cp) {
  return cp == U'$' || cp == 0x200C || cp == 0x200D ||
         in_ranges(unicode_data::kIdContinue, unicode_data::kIdContinueCount, cp);
}

void UnitSet::add_range(char16_t first, char16_t last) {
  if (!ranges_.empty() && normalized_) {
    const auto& back = ranges_.back();
    // The set stays normalised only while each new range starts at least two units past the
    // previous end. After [a-c], adding e keeps the flag, while adding d (adjacent) or b
    // (overlapping) clears it.
    normalized_ = first > back.last && first - back.last > 1;
  }
  ranges_.push_back({first, last});
}

void UnitSet::add_set(const UnitSet& other) {
  for (const auto& r : other.ranges_) add_range(r.first, r.last);
}

void UnitSet::add_class_escape(char16_t letter) {
  UnitSet base;
  switch (letter) {
    case u'd':
    case u'D':
      base.add_range(u'0', u'9');
      break;
    case u'w':
    case u'W':
      base.add_range(u'0', u'9');
      base.add_range(u'A', u'Z');
      base.add(u'_');
      base.add_range(u'a', u'z');
      break;
    default:
      base.add_range(0x09, 0x0D);
      base.add(0x20);
      base.add(0xA0);
      base.add(0x1680);
      base.add_range(0x2000, 0x200A);
      base.add_range(0x2028, 0x2029);
      base.add(0x202F);
      base.add(0x205F);
      base.add(0x3000);
      base.add(0xFEFF);
      break;
  }
  // The upper-case letters take the complement of the base set; every letter other than d, D, w
  // and W falls to the \s table.
  bool upper = letter == u'D' || letter == u'W' || letter == u'S';
  add_set(upper ? base.complement() : base);
}

void UnitSet::normalize() {
  if (normalized_) return;
  std::sort(ranges_.begin(), ranges_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UnitRange> merged;
  for (const auto& r : ranges_) {
    // Compared in 32 bits, so a range ending at 0xFFFF does not wrap to 0. For example, [a-c] then
    // [d-f] merge into [a-f].
    if (!merged.empty() && static_cast<std::uint32_t>(r.first) <= merged.back().last + 1u) {
      merged.back().last = std::max(merged.back().last, r.last);
    } else {
      merged.push_back(r);
    }
  }
  ranges_ = std::move(merged);
  normalized_ = true;
}

UnitSet UnitSet::complement() const {
  UnitSet copy = *this;
  copy.normalize();
  UnitSet out;
  // next is 32-bit, so after a range ending at 0xFFFF it becomes 0x10000 and no trailing gap is
  // added.
  std::uint32_t next = 0;
  for (const auto& r : copy.ranges_) {
    if (r.first > next) out.add_range(static_cast<char16_t>(next), static_cast<char16_t>(r.first - 1));
    next = r.last + 1u;
  }
  if (next <= 0xFFFF) out.add_range(static_cast<char16_t>(next), 0xFFFF);
  return out;
}

UnitSet UnitSet::canonicalized() const {
  // The bitmap removes duplicate canonical forms and orders them; runs are read back separated by
  // at least one clear bit, so the result is already normalised.
  std::vector<std::uint64_t> bits(0x10000 / 64, 0);
  const char16_t* table = canonical_table();
  for (const auto& r : ranges_) {
    for (std::uint32_t u = r.first; u <= r.last; ++u) {
      char16_t c = table[u];
      bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  UnitSet out;
  std::uint32_t u = 0;
  while (u < 0x10000) {
    if (bits[u >> 6] == 0) {
      // Skips a whole empty 64-unit word at once.
      u = (u | 63) + 1;
      continue;
    }
    if (((bits[u >> 6] >> (u & 63)) & 1) == 0) {
      ++u;
      continue;
    }
    std::uint32_t start = u;
    while (u < 0x10000 && ((bits[u >> 6] >> (u & 63)) & 1) != 0) ++u;
    out.add_range(static_cast<char16_t>(start), static_cast<char16_t>(u - 1));
  }
  return out;
}

bool UnitSet::contains(char16_t unit) const {
  // A linear scan, correct whether or not the set is normalised.
  for (const auto& r : ranges_) {
    if (unit >= r.first && unit <= r.last) return true;
  }
  return false;
}

std::size_t UnitSet::unit_count() const {
  std::size_t n = 0;
  for (const auto& r : ranges_) n += static_cast<std::size_t>(r.last - r.first) + 1;
  return n;
}

ClassMatcher::ClassMatcher(const UnitSet& members, bool negate, bool icase)
    : members_(icase ? members.canonicalized() : members), negate_(negate), icase_(icase) {
  members_.normalize();
  for (const auto& r : members_.ranges()) {
    // Latin-1 members go into the bitmap and higher ranges are clipped to start at 256.
    // [0xF0-0x120] sets bits 0xF0 to 0xFF and adds [0x100-0x120]. high_ stays sorted because
    // members_ is normalised.
    for (std::uint32_t u = r.first; u <= r.last && u < 256; ++u) low_[u >> 6] |= std::uint64_t{1} << (u & 63);
    if (r.last >= 256) high_.push_back({std::max<char16_t>(r.first, 256), r.last});
  }
}

bool ClassMatcher::in_high(char16_t unit) const {
  auto it = std::upper_bound(high_.begin(), high_.end(), unit,
                             [](char16_t v, const UnitRange& r) { return v < r.first; });
  return it != high_.begin() && unit <= (it - 1)->last;
}

}  // namespace skw::regex
