#pragma once
// Deterministic random texts for the oracle tests: each text is a run of pieces drawn from an
// alphabet chosen to hit the corners of the function under test.

#include "skw-platform/src/utf.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace skw::testing {

class RandomText {
 public:
  explicit RandomText(std::uint32_t seed) : rng_(seed) {}

  // A number in [0, n).
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::uint64_t bits() { return std::uniform_int_distribution<std::uint64_t>()(rng_); }

  // Up to `max_pieces` pieces of the alphabet, concatenated.
  std::string text(const std::vector<std::string>& alphabet, std::size_t max_pieces) {
    std::string out;
    for (std::size_t n = below(max_pieces + 1); n > 0; --n) out += alphabet[below(alphabet.size())];
    return out;
  }

  std::u16string units(const std::vector<std::u16string>& alphabet, std::size_t max_pieces) {
    std::u16string out;
    for (std::size_t n = below(max_pieces + 1); n > 0; --n) out += alphabet[below(alphabet.size())];
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// Pieces that exercise quoting, escaping and UTF-16 lengths: quotes, backslashes, control and C1
// characters, "${", backquotes, line feeds, percent signs, brackets, digits, non-ASCII text and a
// supplementary character.
inline std::vector<std::string> tricky_pieces() {
  return {"a",
          "Z",
          "0",
          "9",
          "/",
          ".",
          "..",
          "'",
          "\"",
          "`",
          "${",
          "$",
          "{",
          "}",
          "\\",
          "\n",
          "\r",
          "\t",
          "\b",
          "\f",
          "\x0B",
          "\x1B",
          "\x7F",
          "\xC2\x85",
          "\xC2\x9F",
          "\xC2\xA0",
          "%",
          "%2F",
          "[",
          "]",
          "(",
          " ",
          "-",
          "_",
          "\xC3\xA9",
          "\xED\x95\x9C",
          "\xE2\x80\xA8",
          "\xF0\x9F\x98\x80",
          std::string(1, '\0')};
}

}  // namespace skw::testing
