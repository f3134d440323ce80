/*
 * Turns a regex's required literals into UTF-8 byte strings once, then reports for each text where
 * the next line holding any of them starts. reset must come before next_line on each text. With
 * folding, reset lower-cases a copy byte for byte, so offsets match the original text. next_line
 * remembers each literal's next occurrence across calls.
 */
#include "skw-bridge-core/src/line_prefilter.h"

#include "skw-platform/src/utf.h"

#include <string.h>
#include <algorithm>
#include <cstring>
#include <optional>

namespace skw {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The UTF-8 bytes of a literal, or nothing when it holds a lone surrogate (which no valid UTF-8
// text can show as bytes).
std::optional<std::string> utf8_of(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (utf::is_high_surrogate(u) && i + 1 < units.size() && utf::is_low_surrogate(units[i + 1])) {
      utf::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (utf::is_high_surrogate(u) || utf::is_low_surrogate(u)) {
      return std::nullopt;
    } else {
      utf::append_utf8(out, u);
    }
  }
  return out;
}

std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from >= hay.size()) return npos;
  // The result is an index into the whole of hay, not relative to from.
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

}  // namespace

LinePrefilter::LinePrefilter(const regex::RequiredLiterals& literals, bool enabled) {
  if (!enabled || literals.any_of.empty()) return;
  fold_ = literals.ascii_case_insensitive;
  for (const auto& units : literals.any_of) {
    auto bytes = utf8_of(units);
    // A match may hold only this literal, so a byte search for the others could miss lines; every
    // line is checked instead.
    if (!bytes) {
      mode_ = Mode::every_line_checked;
      literals_.clear();
      return;
    }
    // A line never holds a line feed, so such a literal never occurs in one.
    if (bytes->find('\n') == std::string::npos) literals_.push_back(std::move(*bytes));
  }
  // If every literal held a line feed, no single line can contain one.
  mode_ = literals_.empty() ? Mode::no_line : Mode::literals;
  hits_.assign(literals_.size(), npos);
  hits_from_.assign(literals_.size(), npos);
}

void LinePrefilter::reset(std::string_view text) {
  text_ = text;
  if (mode_ != Mode::literals) return;
  if (fold_) {
    folded_.assign(text.begin(), text.end());
    for (char& c : folded_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    text_ = folded_;
  }
  std::fill(hits_from_.begin(), hits_from_.end(), npos);
}

std::size_t LinePrefilter::next_line(std::size_t from) {
  if (from > text_.size()) return npos;
  switch (mode_) {
    case Mode::every_line:
    case Mode::every_line_checked:
      return from;
    case Mode::no_line:
      return npos;
    case Mode::literals:
      break;
  }
  std::size_t first = npos;
  for (std::size_t k = 0; k < literals_.size(); ++k) {
    // A remembered occurrence stays valid while it lies at or after `from`.
    if (hits_from_[k] == npos || hits_from_[k] > from || (hits_[k] != npos && hits_[k] < from)) {
      hits_[k] = find_bytes(text_, literals_[k], from);
      hits_from_[k] = from;
    }
    first = std::min(first, hits_[k]);
  }
  if (first == npos) return npos;
  // A hit at 25 with the last line feed at 19 gives line start 20. With no line feed, the hit lies
  // on from's own line.
  const void* nl = first > from ? ::memrchr(text_.data() + from, '\n', first - from) : nullptr;
  return nl == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
}

}  // namespace skw
