/*
 * Table-driven tests of Glob parsing and matching, plus the secret-file name list. Glob::parse is
 * checked for the token list it builds and for its basename_only flag. Each parsed pattern is then
 * run through is_match and is_match_ascii_icase against fixed texts. A long all-'a' name checks
 * that star-heavy patterns still finish. is_secret_name is checked against names that must and
 * must not count as secret.
 */
#include "skw-bridge-core/src/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace skw {
namespace {

using Kind = Glob::TokKind;

TEST(GlobParse, TokensAndBasenameFlag) {
  struct Case {
    const char* pattern;
    std::vector<Glob::Tok> tokens;
    bool basename_only;
  };
  // "**" becomes one AnyPath token, and a third '*' is left as a Star. Brackets are plain
  // literals. A supplementary character becomes two Lit tokens holding its UTF-16 units. In these
  // cases basename_only is false just when the pattern holds a '/'.
  const Case cases[] = {
      {"*.ts", {{Kind::Star, 0}, {Kind::Lit, u'.'}, {Kind::Lit, u't'}, {Kind::Lit, u's'}}, true},
      {"**/a", {{Kind::AnyPath, 0}, {Kind::Lit, u'a'}}, false},
      {"a**", {{Kind::Lit, u'a'}, {Kind::AnyPath, 0}}, true},
      {"***", {{Kind::AnyPath, 0}, {Kind::Star, 0}}, true},
      {"?/", {{Kind::One, 0}, {Kind::Lit, u'/'}}, false},
      {"[a]", {{Kind::Lit, u'['}, {Kind::Lit, u'a'}, {Kind::Lit, u']'}}, true},
      {"😀", {{Kind::Lit, 0xD83D}, {Kind::Lit, 0xDE00}}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Glob g = Glob::parse(c.pattern);
    EXPECT_EQ(g.tokens(), c.tokens);
    EXPECT_EQ(g.basename_only(), c.basename_only);
  }
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool exact;
    bool icase;
  };
  const Case cases[] = {
      {"*.ts", "a.ts", true, true},
      {"*.ts", "x/a.ts", false, false},
      {"*.ts", ".ts", true, true},
      {"*.ts", "a.tsx", false, false},
      {"src/*.ts", "src/a.ts", true, true},
      {"src/*.ts", "src/x/a.ts", false, false},
      {"**/*.ts", "a.ts", true, true},
      {"**/*.ts", "x/y/a.ts", true, true},
      {"**/*.ts", "x/y/a.js", false, false},
      {"a**b", "a/x/b", true, true},
      {"a**b", "a\nb", false, false},
      {"a**b", "a\rb", false, false},
      {"a**b",
       "a\xE2\x80\xA8"
       "b",
       false, false},
      {"**", "", true, true},
      {"?", "a", true, true},
      {"?", "/", false, false},
      {"?", "", false, false},
      {"?", "é", true, true},
      {"??", "😀", true, true},
      {"?", "😀", false, false},
      {"A.TS", "a.ts", false, true},
      {"a.ts", "A.TS", false, true},
      {"é", "É", false, false},
      {"", "", true, true},
      {"", "a", false, false},
      {"a*", "a", true, true},
      {"*a*", "bab", true, true},
      {"*a*a*a*a*b", "aaaaab", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    Glob g = Glob::parse(c.pattern);
    EXPECT_EQ(g.is_match(std::string_view(c.text)), c.exact);
    EXPECT_EQ(g.is_match_ascii_icase(std::string_view(c.text)), c.icase);
  }
}

// The position-set matcher does (tokens × length) work, so a pattern that would make a
// backtracking matcher try every split finishes at once.
TEST(GlobMatch, PathologicalPatternOnLongName) {
  // No 'b' appears, so every pattern ending in 'b' must fail, while the one ending in '*' matches.
  const std::string name(20000, 'a');
  EXPECT_FALSE(Glob::parse("*a*a*a*a*a*a*a*a*a*a*b").is_match(name));
  EXPECT_FALSE(Glob::parse("**a**a**a**a**b").is_match_ascii_icase(name));
  EXPECT_TRUE(Glob::parse("*a*a*a*a*a*a*a*a*a*a*").is_match(name));
}

TEST(SecretGlobs, Names) {
  // The list holds exactly 20 globs.
  EXPECT_EQ(secret_globs().size(), 20u);
  struct Case {
    const char* name;
    bool secret;
  };
  // Matching ignores ASCII case (".ENV", "ID_RSA") and covers the whole name, so "a.pem.bak" and
  // "id_rsa_old" are not secret.
  const Case cases[] = {
      {".env", true},
      {".ENV", true},
      {".env.local", true},
      {".envrc", false},
      {"env", false},
      {"server.pem", true},
      {"a.pem.bak", false},
      {"tls.KEY", true},
      {"cert.p12", true},
      {"c.pfx", true},
      {"store.jks", true},
      {"release.keystore", true},
      {"id_rsa", true},
      {"ID_RSA", true},
      {"id_rsa.pub", true},
      {"id_rsa_old", false},
      {"id_ed25519", true},
      {"id_ed25519.pub", true},
      {".npmrc", true},
      {".netrc", true},
      {".pgpass", true},
      {".htpasswd", true},
      {"credentials", true},
      {"Credentials.json", true},
      {"credentials_x", false},
      {"service-account.json", true},
      {"service-account-prod.JSON", true},
      {"service-account.yaml", false},
      {"db.kdbx", true},
      {"README.md", false},
      {"keys", false},
      {"pem", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_secret_name(c.name), c.secret);
  }
}

}  // namespace
}  // namespace skw
