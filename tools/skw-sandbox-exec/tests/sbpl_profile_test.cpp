/*
 * Checks parse_profile on its own, without running anything. Each accepted text must yield exactly
 * the expected rules, where a rule is an action, an operation and ordered path filters. Each
 * refused text must fail with one exact message. The result converts to bool, exposes rules
 * through -> and gives its message through error(). The (version 1) and (allow default) heads are
 * consumed and never appear among the rules.
 */
#include "tools/skw-sandbox-exec/src/sbpl_profile.h"

#include <gtest/gtest.h>

namespace skw::sandbox_exec {
namespace {

// Shorthands for a subpath or literal filter on a path that is already normalized.
Filter sub(std::string path) { return {FilterKind::subpath, std::move(path)}; }
Filter lit(std::string path) { return {FilterKind::literal, std::move(path)}; }

TEST(SbplProfile, ParsesTheGitProbeProfileWrittenOnOneLine) {
  // All forms sit on one line with no whitespace between them; a rule such as (deny file-write*)
  // with no filter gets an empty filter list.
  auto profile = parse_profile(
      "(version 1)(allow default)(deny file-write*)(allow file-write* (literal \"/dev/null\"))(deny "
      "network*)");
  ASSERT_TRUE(profile) << profile.error();
  const std::vector<Rule> expected{
      {Action::deny, Operation::file_write_all, {}},
      {Action::allow, Operation::file_write_all, {lit("/dev/null")}},
      {Action::deny, Operation::network_all, {}},
  };
  EXPECT_EQ(profile->rules, expected);
}

TEST(SbplProfile, ParsesEveryLineFormOfTheGeneratedProfiles) {
  const std::string text =
      "(version 1)\n"
      "(allow default)\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/Users/me/proj\"))\n"
      "(allow file-write* (subpath \"/private/tmp\") (subpath \"/private/var/folders\") (subpath \"/dev\"))\n"
      "(deny file-read* (subpath \"/Users/me/Documents\") (subpath \"/Users/me/Library/Mobile Documents\"))\n"
      "(allow file-read-metadata (subpath \"/Users/me/Documents\"))\n"
      "(deny file-read* (subpath \"/Users/me\"))\n"
      "(allow file-read* (subpath \"/Users/me/.nvm\") (literal \"/Users/me/.gitconfig\"))\n"
      "(deny file-read-metadata (subpath \"/Users/me/.ssh\") (subpath \"/Users/me/.npmrc\"))\n"
      "(deny network*)\n"
      "(deny file-write* (subpath \"/Users/me/proj/.git/hooks\") (literal \"/Users/me/proj/.git/config\")"
      " (literal \"/Users/me/proj/.git\"))\n";
  auto profile = parse_profile(text);
  ASSERT_TRUE(profile) << profile.error();
  // Filters keep their written order, and paths containing spaces stay whole.
  const std::vector<Rule> expected{
      {Action::deny, Operation::file_write_all, {}},
      {Action::allow, Operation::file_write_all, {sub("/Users/me/proj")}},
      {Action::allow,
       Operation::file_write_all,
       {sub("/private/tmp"), sub("/private/var/folders"), sub("/dev")}},
      {Action::deny,
       Operation::file_read_all,
       {sub("/Users/me/Documents"), sub("/Users/me/Library/Mobile Documents")}},
      {Action::allow, Operation::file_read_metadata, {sub("/Users/me/Documents")}},
      {Action::deny, Operation::file_read_all, {sub("/Users/me")}},
      {Action::allow, Operation::file_read_all, {sub("/Users/me/.nvm"), lit("/Users/me/.gitconfig")}},
      {Action::deny, Operation::file_read_metadata, {sub("/Users/me/.ssh"), sub("/Users/me/.npmrc")}},
      {Action::deny, Operation::network_all, {}},
      {Action::deny,
       Operation::file_write_all,
       {sub("/Users/me/proj/.git/hooks"), lit("/Users/me/proj/.git/config"), lit("/Users/me/proj/.git")}},
  };
  EXPECT_EQ(profile->rules, expected);
}

TEST(SbplProfile, ReadsStringsAndPathsAsTheProfileWritesThem) {
  struct Case {
    std::string literal;  // as written inside (subpath ...)
    std::string path;
  } cases[] = {
      {R"("/a \"q\" b")", "/a \"q\" b"},
      {R"("/back\\slash")", "/back\\slash"},
      {R"("/trail/")", "/trail"},
      {R"("/a//b/./c/../d")", "/a/b/d"},
      {R"("/")", "/"},
      {"\"/new\nline (paren) ;semi\"", "/new\nline (paren) ;semi"},
      {"\"/\xED\x95\x9C\xEA\xB8\x80\"", "/\xED\x95\x9C\xEA\xB8\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto profile = parse_profile("(version 1)(allow default)(allow file-read* (subpath " + c.literal + "))");
    ASSERT_TRUE(profile) << profile.error();
    ASSERT_EQ(profile->rules.size(), 1u);
    EXPECT_EQ(profile->rules[0].filters, std::vector<Filter>{sub(c.path)});
  }
}

TEST(SbplProfile, AcceptsTheSmallFormsThatMapExactly) {
  // Spaces, tabs and CRLF around and between forms are skipped. allow network*, file-read-data and
  // a file-read* without filters are accepted.
  auto profile = parse_profile(
      " \t(version 1)\r\n(allow default) (allow network*) (deny file-read-data (literal \"/x\")) (allow "
      "file-read*) ");
  ASSERT_TRUE(profile) << profile.error();
  const std::vector<Rule> expected{
      {Action::allow, Operation::network_all, {}},
      {Action::deny, Operation::file_read_data, {lit("/x")}},
      {Action::allow, Operation::file_read_all, {}},
  };
  EXPECT_EQ(profile->rules, expected);
}

TEST(SbplProfile, RefusesEverythingElseWithTheExactMessage) {
  const std::string head = "(version 1)(allow default)";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "sandbox-exec: the profile must start with (version 1)"},
      {"(allow default)", "sandbox-exec: the profile must start with (version 1)"},
      {"(version 2)(allow default)", "sandbox-exec: unsupported version: (version 2)"},
      {"(version \"1\")(allow default)", "sandbox-exec: unsupported version: (version \"1\")"},
      {"(version 1)", "sandbox-exec: the profile must contain (allow default) before its rules"},
      {"(version 1)(deny default)",
       "sandbox-exec: the profile must contain (allow default) before its rules"},
      {"(version 1)(deny network*)(allow default)",
       "sandbox-exec: the profile must contain (allow default) before its rules"},
      {head + "(allow default)", "sandbox-exec: unsupported form: (allow default)"},
      {head + "(deny default)", "sandbox-exec: unsupported form: (deny default)"},
      {head + "(version 1)", "sandbox-exec: unsupported form: (version 1)"},
      {head + "(deny process-exec)", "sandbox-exec: unsupported form: (deny process-exec)"},
      {head + "(deny network-outbound)", "sandbox-exec: unsupported form: (deny network-outbound)"},
      {head + "(deny network* (remote ip \"localhost:*\"))",
       "sandbox-exec: unsupported form: (deny network* (remote ip \"localhost:*\"))"},
      {head + "(deny file-write-data (subpath \"/a\"))",
       "sandbox-exec: unsupported form: (deny file-write-data (subpath \"/a\"))"},
      {head + "(allow file-read* file-write* (subpath \"/a\"))",
       "sandbox-exec: unsupported form: (allow file-read* file-write* (subpath \"/a\"))"},
      {head + "(deny file-read* (require-not (subpath \"/a\")))",
       "sandbox-exec: unsupported form: (deny file-read* (require-not (subpath \"/a\")))"},
      {head + "(deny file-read* (subpath \"/a\" \"/b\"))",
       "sandbox-exec: unsupported form: (deny file-read* (subpath \"/a\" \"/b\"))"},
      {head + "(deny file-read* (subpath /a))",
       "sandbox-exec: unsupported form: (deny file-read* (subpath /a))"},
      {head + "(deny file-read* (prefix \"/a\"))",
       "sandbox-exec: unsupported form: (deny file-read* (prefix \"/a\"))"},
      {head + "(deny)", "sandbox-exec: unsupported form: (deny)"},
      {head + "()", "sandbox-exec: unsupported form: ()"},
      {head + "(if x (deny network*))", "sandbox-exec: unsupported form: (if x (deny network*))"},
      {head + "(deny file-read* (subpath \"a/b\"))", "sandbox-exec: path must be absolute: a/b"},
      {head + "(deny file-read* (literal \"\"))", "sandbox-exec: path must be absolute: "},
      {head + "(deny file-read* (regex #\"^/a\"))", "sandbox-exec: unexpected character '#' at offset 50"},
      {head + "; note\n", "sandbox-exec: expected '(' at offset 26"},
      {head + "deny", "sandbox-exec: expected '(' at offset 26"},
      {head + "(deny file-read* (subpath \"/a\")", "sandbox-exec: unbalanced parentheses"},
      {head + ")", "sandbox-exec: unbalanced parentheses"},
      {head + "(deny file-read* (subpath \"/a))", "sandbox-exec: unterminated string literal"},
      {head + "(deny file-read* (subpath \"/a\\", "sandbox-exec: unterminated string literal"},
      {head + "(deny file-read* (subpath \"/a\\n\"))",
       "sandbox-exec: unsupported escape in string literal: \\n"},
      {head + "(deny file-write-data (subpath \"/" + std::string(300, 'x') + "\"))",
       "sandbox-exec: unsupported form: (deny file-write-data (subpath \"/" + std::string(167, 'x') + "..."},
  };
  // A raw newline inside a string is accepted, but the escape backslash-n is refused. An empty
  // literal fails the absolute-path check with nothing after the colon. An echoed form is cut to
  // 200 characters plus "...": in the last case that is the 33 characters up to the slash plus 167
  // x's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto profile = parse_profile(c.text);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), c.message);
  }
}

}  // namespace
}  // namespace skw::sandbox_exec
