#pragma once
// ECMAScript regular expressions over UTF-16 code units, without the Unicode flag: the pattern
// syntax browsers and Node accept (including the web-compatibility grammar) and ECMAScript's
// matching semantics, with a bounded search for untrusted patterns.
//
//   auto re = skw::regex::Regex::compile(u"^(\\w+)=(.*)$", "i");
//   if (re && re->test(line) == skw::regex::Outcome::found) ...
//
// A compiled Regex is immutable and cheap to copy; it may be used from several threads at once.

#include "skw-platform/src/ecma_regex_ast.h"
#include "skw-platform/src/ecma_regex_literals.h"
#include "skw-platform/src/ecma_regex_matcher.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::regex {

// Answers true when the search should give up (Outcome::stopped).
using StopTest = std::function<bool()>;

// A half-open range of UTF-16 code units of the subject.
struct Span {
  std::size_t start;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

struct SearchResult {
  Outcome outcome = Outcome::not_found;
  // On Outcome::found: the whole match first, then each capture group (nullopt when unset).
  std::vector<std::optional<Span>> groups;
};

class Regex {
 public:
  // Compiles `pattern` with flag letters from "dgimsy". A syntax error gives a short English
  // description, such as "Nothing to repeat".
  [[nodiscard]] static tl::expected<Regex, std::string> compile(std::u16string_view pattern,
                                                                std::string_view flags = "");

  // Whether the subject has a match anywhere (only at its start with the y flag). The search
  // gives Outcome::too_deep when more than kMaxPendingBacktracks entries are pending, and calls
  // `stop` every min(256, 262144 / subject length) backtracking steps, giving Outcome::stopped
  // when it answers true.
  [[nodiscard]] Outcome test(std::u16string_view subject, const StopTest& stop = {}) const;

  // The first match starting at or after `from` (exactly at `from` with the y flag), with its
  // groups, as RegExp.prototype.exec finds it with lastIndex = from.
  [[nodiscard]] SearchResult exec(std::u16string_view subject, std::size_t from = 0,
                                  const StopTest& stop = {}) const;

  // Literals every match contains, for skipping subjects quickly.
  [[nodiscard]] const RequiredLiterals& required_literals() const;

  [[nodiscard]] std::size_t capture_count() const;
  // Group names by capture number - 1 (empty for unnamed groups).
  [[nodiscard]] const std::vector<std::u16string>& capture_names() const;
  [[nodiscard]] const Flags& flags() const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  Outcome run(std::u16string_view subject, std::size_t from, const StopTest& stop, SearchResult* out) const;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace skw::regex
