/*
 * Checks source_base_name and the SKW_INVARIANT failure path: an installed handler receives the
 * base file name and line of the check, and without a handler the process aborts with an "internal
 * failure" message. The death tests run their statements in a child process, so the handler
 * installed there does not affect the parent.
 */
#include "skw-platform/src/invariant.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

namespace skw {
namespace {

TEST(Invariant, SourceBaseNameDropsTheDirectories) {
  EXPECT_STREQ(source_base_name("/work/main/skw-helper/src/app.cpp"), "app.cpp");
  EXPECT_STREQ(source_base_name("app.cpp"), "app.cpp");
  // A path ending in '/' has an empty base name.
  EXPECT_STREQ(source_base_name("dir/"), "");
}

[[noreturn]] void report_and_exit(const char* file, unsigned line) noexcept {
  std::fprintf(stderr, "broken at %s:%u\n", file, line);
  // Exit code 9 is what ExitedWithCode(9) expects; _exit leaves at once without running atexit
  // handlers.
  _exit(9);
}

void check(bool ok) { SKW_INVARIANT(ok); }
// __LINE__ here is one past the line of check, so the two lines must stay adjacent.
constexpr unsigned kCheckLine = __LINE__ - 1;

TEST(InvariantDeathTest, TheInstalledHandlerGetsFileAndLineOfTheCheck) {
  check(true);
  EXPECT_EXIT(
      {
        set_invariant_handler(report_and_exit);
        check(false);
      },
      ::testing::ExitedWithCode(9), "^broken at invariant_test\\.cpp:" + std::to_string(kCheckLine) + "\n$");
}

TEST(InvariantDeathTest, WithoutAHandlerTheProcessAborts) {
  EXPECT_DEATH(invariant_failed(), "internal failure \\(invariant_test\\.cpp:[0-9]+\\)");
}

}  // namespace
}  // namespace skw
