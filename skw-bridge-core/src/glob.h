#pragma once
// Glob patterns of code navigation ("*.ts", "src/**/*.ts") and the names that look like secrets.
// Matching walks the text once per token over the set of reachable positions, so its cost is
// (tokens × text length) whatever the pattern: there is no backtracking.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

class Glob {
 public:
  enum class TokKind : std::uint8_t {
    Star,     // "*": any run of units other than "/"
    AnyPath,  // "**" (with a "/" right after it): any run of units other than line terminators
    One,      // "?": one unit other than "/"
    Lit,      // any other unit, matched exactly
  };
  struct Tok {
    TokKind kind = TokKind::Lit;
    char16_t unit = 0;  // for Lit
    bool operator==(const Tok&) const = default;
  };

  // Never fails: there are no classes, braces or escapes.
  [[nodiscard]] static Glob parse(std::string_view pattern);

  // Whether the whole text matches (UTF-8 text, taken as UTF-16 code units).
  [[nodiscard]] bool is_match(std::string_view text) const;
  [[nodiscard]] bool is_match(std::u16string_view text) const;
  // The same with ASCII letters folded to lower case in literal comparisons.
  [[nodiscard]] bool is_match_ascii_icase(std::string_view text) const;
  [[nodiscard]] bool is_match_ascii_icase(std::u16string_view text) const;

  [[nodiscard]] const std::vector<Tok>& tokens() const { return tokens_; }
  // Set when the pattern has no "/": it is then matched against a file's last path component.
  [[nodiscard]] bool basename_only() const { return basename_only_; }

 private:
  bool matches(std::u16string_view text, bool fold) const;

  std::vector<Tok> tokens_;
  bool basename_only_ = true;
};

// The 20 globs of names that look like secrets (".env", "*.pem", "id_rsa", ...), built once.
[[nodiscard]] const std::vector<Glob>& secret_globs();

// Whether a single file or directory name matches one of `secret_globs()`, ASCII letters compared
// without case.
[[nodiscard]] bool is_secret_name(std::string_view name);

}  // namespace skw
