// Start-up of the real helper: the refused key variable, resolve mode and an unusable support
// directory.

#include "tests/e2e/helper_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace skw::testing {
namespace {

constexpr const char* kKeyRefused =
    "skw-helper: SKW_COMPANION_API_KEY 는 쓰지 않는다 — 키는 stdin 의 auth 명령으로 준다\n";
constexpr const char* kStartFailed = "skw-helper: 기동 실패\n";

TEST(HelperStartup, AKeyInTheEnvironmentIsRefusedInNormalMode) {
  // The empty value is refused too, so the variable's presence alone triggers the refusal.
  for (std::string value : {"sk-live-123", ""}) {
    SCOPED_TRACE("key \"" + value + "\"");
    TempDir home;
    HelperChild helper({"--server", "http://127.0.0.1:9"},
                       child_environment(home.path(), {{"SKW_COMPANION_API_KEY", value}}));
    // Exit 2 with only the refusal message, before the support directory is created.
    EXPECT_EQ(helper.wait_exit(), 2);
    EXPECT_EQ(helper.stderr_text(), kKeyRefused);
    EXPECT_EQ(helper.rest_of_stdout(), "");
    // Refused before anything was prepared.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));
  }
}

TEST(HelperStartup, ResolveModeIgnoresTheKeyAndPrintsOneLine) {
  TempDir home;
  // "not a url" shows that resolve mode echoes the --server value unchecked, and that it ignores
  // the key variable.
  HelperChild helper({"--resolve", "--server", "not a url"},
                     child_environment(home.path(), {{"SKW_COMPANION_API_KEY", "sk"}}));
  EXPECT_EQ(helper.next_line(), R"({"bridgeUrl":"not a url","webUrl":"not a url","discovered":false})");
  EXPECT_EQ(helper.wait_exit(), 0);
  EXPECT_EQ(helper.rest_of_stdout(), "");
  EXPECT_EQ(helper.stderr_text(), "");
  // Resolve mode takes no lock and needs no device identifier.
  auto support = home.path() / "Library/Application Support/SkarrowCompanion";
  // Resolve mode still creates the support directory.
  EXPECT_TRUE(std::filesystem::is_directory(support));
  EXPECT_FALSE(std::filesystem::exists(support / "instance.lock"));
  EXPECT_FALSE(std::filesystem::exists(support / "device-id"));
}

TEST(HelperStartup, ResolveModeArgumentsInEitherOrder) {
  // The quote in the address must come back escaped in the JSON, whichever order the arguments
  // take.
  for (auto args : {std::vector<std::string>{"--server", "bad\"address", "--resolve"},
                    std::vector<std::string>{"--resolve", "--server", "bad\"address"}}) {
    TempDir home;
    HelperChild helper(args, child_environment(home.path(), {}));
    EXPECT_EQ(helper.next_line(),
              R"({"bridgeUrl":"bad\"address","webUrl":"bad\"address","discovered":false})");
    EXPECT_EQ(helper.wait_exit(), 0);
  }
}

TEST(HelperStartup, AnUnusableSupportDirectory) {
  TempDir home;
  // A plain file named Library makes the support directory impossible to create.
  home.write("Library", "a file where a directory belongs");
  {
    SCOPED_TRACE("resolve mode");
    // Resolve mode reports the failure on stderr with exit 1.
    HelperChild helper({"--resolve", "--server", "x"}, child_environment(home.path(), {}));
    EXPECT_EQ(helper.wait_exit(), 1);
    EXPECT_EQ(helper.stderr_text(), kStartFailed);
    EXPECT_EQ(helper.rest_of_stdout(), "");
  }
  {
    SCOPED_TRACE("normal mode");
    // Normal mode, even with no arguments, reports instance_lock_failed on stdout and exits 3 with
    // an empty stderr.
    HelperChild helper({}, child_environment(home.path(), {}));
    EXPECT_EQ(
        helper.next_line(),
        R"({"ev":"status","text":"앱 데이터 폴더를 잠그지 못해 연결하지 않았습니다","code":"instance_lock_failed"})");
    EXPECT_EQ(helper.wait_exit(), 3);
    EXPECT_EQ(helper.rest_of_stdout(), "");
    EXPECT_EQ(helper.stderr_text(), "");
  }
}

}  // namespace
}  // namespace skw::testing
