/*
 * Checks how the host settings come from the environment. It covers the three exact-match
 * switches, the parsing of the timeout variables, and the UTF-8 filtered snapshot of the
 * environment. It also checks how `Environment::from_envp` splits raw entries. Finally, it checks
 * that the support directory is created under HOME, and that a directory blocked by a file, or a
 * HOME that is not UTF-8, is rejected.
 */
#include "skw-helper/src/host.h"

#include "skw-helper/src/environment.h"
#include "skw-helper/src/support_dir.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace skw::helper {
namespace {

using Value = std::optional<std::string_view>;

// Builds an environment holding only HOME, so the support-dir tests depend on nothing else.
Environment home_env(std::string home) { return Environment(EnvPairs{{"HOME", std::move(home)}}); }

// Each switch reacts to exactly one string: sandbox turns off only for "0", and auto-approve and
// browser turn on only for "1". Everything else keeps the default of sandbox on and the others
// off, including unset, empty, "true"/"false", padded and "00".
TEST(HostSettings, SwitchesTakeOnlyTheirExactValue) {
  struct Case {
    Value value;
    bool sandbox;
    bool auto_approve;
    bool browser;
  } cases[] = {
      {std::nullopt, true, false, false}, {"", true, false, false},
      {"0", false, false, false},         {"1", true, true, true},
      {"false", true, false, false},      {"true", true, false, false},
      {" 0", true, false, false},         {"1 ", true, false, false},
      {"00", true, false, false},
  };
  for (const auto& c : cases) {
    // Labels each case with its quoted value or "unset", so a failure names the input.
    SCOPED_TRACE(c.value ? std::string("\"") + std::string(*c.value) + "\"" : "unset");
    EXPECT_EQ(sandbox_from_env(c.value), c.sandbox);
    EXPECT_EQ(auto_approve_from_env(c.value), c.auto_approve);
    EXPECT_EQ(browser_from_env(c.value), c.browser);
  }
}

TEST(HostSettings, BuiltFromTheEnvironment) {
  // The timeout "  +250 " is accepted despite its padding and plus sign, while "-5" and "1e3" fall
  // back to 15000. "false" and "true" are not the exact switch values, so sandbox stays on and
  // auto-approve stays off.
  Environment env({{"SKW_BRIDGE_FS_TIMEOUT_MS", "  +250 "},
                   {"SKW_BRIDGE_CODE_NAV_TIMEOUT_MS", "-5"},
                   {"SKW_BRIDGE_DIAG_TIMEOUT_MS", "1e3"},
                   {"SKW_BRIDGE_SANDBOX", "false"},
                   {"SKW_BRIDGE_AUTO_APPROVE", "true"},
                   {"SKW_COMPANION_BROWSER", "1"},
                   {"BAD\xFF", "x"},
                   {"PATH", "/usr/bin"},
                   {"BADVALUE", "\xC3"},
                   {"EMPTY", ""}});
  Host host = build_host({"/home/u", "/home/u/Library/Application Support/SkarrowCompanion"}, "dev-1", env);
  EXPECT_EQ(host.home, "/home/u");
  EXPECT_EQ(host.support_dir, "/home/u/Library/Application Support/SkarrowCompanion");
  EXPECT_EQ(host.device_id, "dev-1");
  EXPECT_EQ(host.fs_timeout_ms, 250u);
  EXPECT_EQ(host.code_nav_timeout_ms, 15000u);
  EXPECT_EQ(host.diag_timeout_ms, 15000u);
  EXPECT_TRUE(host.sandbox);
  EXPECT_FALSE(host.auto_approve);
  ASSERT_TRUE(host.browser);
  // The browser profile lives in "browser-profile" directly under the support directory.
  EXPECT_EQ(host.browser->profile_dir,
            "/home/u/Library/Application Support/SkarrowCompanion/browser-profile");
  // The snapshot keeps the input order and the empty value. It drops the pair whose name has a bad
  // byte and the pair whose value is a cut-off byte sequence.
  EnvPairs expected_env{{"SKW_BRIDGE_FS_TIMEOUT_MS", "  +250 "},
                        {"SKW_BRIDGE_CODE_NAV_TIMEOUT_MS", "-5"},
                        {"SKW_BRIDGE_DIAG_TIMEOUT_MS", "1e3"},
                        {"SKW_BRIDGE_SANDBOX", "false"},
                        {"SKW_BRIDGE_AUTO_APPROVE", "true"},
                        {"SKW_COMPANION_BROWSER", "1"},
                        {"PATH", "/usr/bin"},
                        {"EMPTY", ""}};
  EXPECT_EQ(host.env, expected_env);
}

TEST(HostSettings, DefaultsWithAnEmptyEnvironment) {
  // With nothing set, each timeout is 15000 ms, only sandbox is on, there is no browser and the
  // snapshot is empty.
  Host host = build_host({"/h", "/h/s"}, "d", Environment());
  EXPECT_TRUE(host.sandbox);
  EXPECT_FALSE(host.auto_approve);
  EXPECT_FALSE(host.browser);
  EXPECT_EQ(host.fs_timeout_ms, 15000u);
  EXPECT_EQ(host.code_nav_timeout_ms, 15000u);
  EXPECT_EQ(host.diag_timeout_ms, 15000u);
  EXPECT_TRUE(host.env.empty());
}

// Each entry splits at the first '=' after its first character, so "=HIDDEN=v" gives name
// "=HIDDEN" and "B==x=" gives value "=x=". Entries without '=' are skipped. For the duplicate "A",
// get returns the first value while the snapshot keeps both.
TEST(Environment, ReadFromAnEnvironmentArray) {
  const char* envp[] = {"A=1", "B==x=", "EMPTY=", "NOEQUALS", "A=2", "=HIDDEN=v", nullptr};
  auto env = Environment::from_envp(envp);
  EXPECT_EQ(env.get("A"), "1");
  EXPECT_EQ(env.get("B"), "=x=");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("NOEQUALS"), std::nullopt);
  EXPECT_EQ(env.get("=HIDDEN"), "v");
  EXPECT_EQ(env.get("MISSING"), std::nullopt);
  EXPECT_EQ(env.utf8_snapshot(),
            (EnvPairs{{"A", "1"}, {"B", "=x="}, {"EMPTY", ""}, {"A", "2"}, {"=HIDDEN", "v"}}));
}

// The whole chain of missing parents is created, and a second call on an existing directory still
// succeeds.
TEST(SupportDir, CreatedWithItsParentsUnderHome) {
  testing::TempDir home;
  auto paths = prepare_support_dir(home_env(home.path().string()));
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->home, home.path().string());
  EXPECT_EQ(paths->support_dir, home.path().string() + "/Library/Application Support/SkarrowCompanion");
  EXPECT_TRUE(std::filesystem::is_directory(paths->support_dir));
  // An existing directory is fine.
  EXPECT_TRUE(prepare_support_dir(home_env(home.path().string())));
}

TEST(SupportDir, FailsWhenItCannotBeCreatedOrHomeIsNotUtf8) {
  testing::TempDir home;
  // A plain file named "Library" stands where a directory must go, so creation fails.
  home.write("Library", "a file where a directory belongs");
  EXPECT_FALSE(prepare_support_dir(home_env(home.path().string())));
  // A HOME containing a byte that is not valid UTF-8 yields no home directory at all.
  EXPECT_EQ(home_directory(home_env("/home/\xFFu")), std::nullopt);
  EXPECT_EQ(home_directory(home_env("/home/u")), "/home/u");
}

}  // namespace
}  // namespace skw::helper
