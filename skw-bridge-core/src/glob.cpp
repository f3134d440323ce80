/*
 * Parses a glob into a flat token list and matches whole texts by carrying the set of reachable
 * text positions through the tokens, one pass each. Pattern and text are both read as UTF-16 code
 * units, so "?" matches only half of a supplementary character. The secret names are parsed once
 * into a shared list, and is_secret_name checks a name against it with ASCII case folded.
 */
#include "skw-bridge-core/src/glob.h"

#include "skw-platform/src/utf.h"

#include <algorithm>
#include <array>

namespace skw {

namespace {

// Only A–Z fold; every other unit compares as it is.
char16_t fold(char16_t u) { return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u; }

bool is_line_terminator(char16_t u) { return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029; }

constexpr std::array<std::string_view, 20> kSecretPatterns = {
    ".env",
    ".env.*",
    "*.pem",
    "*.key",
    "*.p12",
    "*.pfx",
    "*.jks",
    "*.keystore",
    "id_rsa",
    "id_rsa.*",
    "id_ed25519",
    "id_ed25519.*",
    ".npmrc",
    ".netrc",
    ".pgpass",
    ".htpasswd",
    "credentials",
    "credentials.*",
    "service-account*.json",
    "*.kdbx",
};

}  // namespace

Glob Glob::parse(std::string_view pattern) {
  std::u16string units = utf::utf8_to_utf16(pattern);
  Glob glob;
  glob.basename_only_ = units.find(u'/') == std::u16string::npos;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u == u'*' && i + 1 < units.size() && units[i + 1] == u'*') {
      glob.tokens_.push_back({TokKind::AnyPath, 0});
      ++i;
      if (i + 1 < units.size() && units[i + 1] == u'/') ++i;
    } else if (u == u'*') {
      glob.tokens_.push_back({TokKind::Star, 0});
    } else if (u == u'?') {
      glob.tokens_.push_back({TokKind::One, 0});
    } else {
      glob.tokens_.push_back({TokKind::Lit, u});
    }
  }
  return glob;
}

bool Glob::matches(std::u16string_view text, bool fold_case) const {
  const std::size_t n = text.size();
  // reach[i]: the tokens so far can match text[0, i).
  std::vector<char> reach(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  reach[0] = 1;
  for (const Tok& tok : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (tok.kind) {
      case TokKind::Star:
      case TokKind::AnyPath: {
        const bool path = tok.kind == TokKind::AnyPath;
        bool carry = false;
        // next[i] is set when i was reachable, or next[i-1] was set and text[i-1] may be crossed.
        // For "*.pem" on "a.pem", {0} becomes {0..5}, then the literals leave {2}, {3}, {4}, {5}.
        for (std::size_t i = 0; i <= n; ++i) {
          carry = reach[i] != 0 ||
                  (carry && i > 0 && (path ? !is_line_terminator(text[i - 1]) : text[i - 1] != u'/'));
          next[i] = carry ? 1 : 0;
          any = any || carry;
        }
        break;
      }
      case TokKind::One:
        for (std::size_t i = 0; i < n; ++i) {
          if (reach[i] != 0 && text[i] != u'/') next[i + 1] = 1, any = true;
        }
        break;
      case TokKind::Lit: {
        const char16_t want = fold_case ? fold(tok.unit) : tok.unit;
        for (std::size_t i = 0; i < n; ++i) {
          if (reach[i] != 0 && (fold_case ? fold(text[i]) : text[i]) == want) next[i + 1] = 1, any = true;
        }
        break;
      }
    }
    // With no position left, no later token can add one, so the match fails early.
    if (!any) return false;
    reach.swap(next);
  }
  // The whole text must be used, so an empty pattern matches only empty text.
  return reach[n] != 0;
}

bool Glob::is_match(std::u16string_view text) const { return matches(text, false); }
bool Glob::is_match(std::string_view text) const { return matches(utf::utf8_to_utf16(text), false); }
bool Glob::is_match_ascii_icase(std::u16string_view text) const { return matches(text, true); }
bool Glob::is_match_ascii_icase(std::string_view text) const {
  return matches(utf::utf8_to_utf16(text), true);
}

const std::vector<Glob>& secret_globs() {
  // A function-local static is initialised once, even when first calls race.
  static const std::vector<Glob> globs = [] {
    std::vector<Glob> out;
    out.reserve(kSecretPatterns.size());
    for (auto pattern : kSecretPatterns) out.push_back(Glob::parse(pattern));
    return out;
  }();
  return globs;
}

bool is_secret_name(std::string_view name) {
  std::u16string units = utf::utf8_to_utf16(name);
  const auto& globs = secret_globs();
  return std::any_of(globs.begin(), globs.end(),
                     [&](const Glob& g) { return g.is_match_ascii_icase(units); });
}

}  // namespace skw
