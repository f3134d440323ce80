#pragma once
// Finds the lines of a text that can hold a match of a regular expression, by searching the
// text's UTF-8 bytes for the literals every match contains, so that the engine runs (and the line
// is converted to UTF-16) only where a match is possible. Never drops a line that could match.

#include "skw-platform/src/ecma_regex_literals.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

class LinePrefilter {
 public:
  // `enabled` false: every line is a candidate.
  LinePrefilter(const regex::RequiredLiterals& literals, bool enabled);

  // Starts on a new text (valid UTF-8). The text must outlive the following calls.
  void reset(std::string_view text);

  // The start of the first candidate line at or after `from`, which is a line start (0 or just
  // after a line feed, possibly the text's end); npos when no further line can match.
  [[nodiscard]] std::size_t next_line(std::size_t from);

  // Whether a line still needs `RequiredLiterals::may_match` on its UTF-16 form before the engine
  // runs (the literals could not be searched as bytes).
  [[nodiscard]] bool needs_unit_check() const { return mode_ == Mode::every_line_checked; }

 private:
  enum class Mode {
    every_line,          // nothing known, or the prefilter is off
    every_line_checked,  // literals known, but not expressible as UTF-8 bytes
    literals,            // search `literals_` in the bytes
    no_line,             // every required literal spans a line feed: no line can match
  };

  Mode mode_ = Mode::every_line;
  bool fold_ = false;  // literals are lower case; compare with ASCII letters folded
  std::vector<std::string> literals_;
  std::vector<std::size_t> hits_;  // next occurrence of each literal (npos: none left)
  std::vector<std::size_t> hits_from_;
  std::string_view text_;
  std::string folded_;
};

}  // namespace skw
