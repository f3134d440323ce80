/*
 * Checks the text of an internal failure. It also checks that, once
 * install_internal_failure_handler has run, both a broken SKW_INVARIANT and an exception escaping
 * a thread end the process with code 101 and print only that one line.
 */
#include "skw-helper/src/entry.h"

#include "skw-platform/src/invariant.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace skw::helper {
namespace {

TEST(InternalFailure, MessageNamesFileAndLine) {
  EXPECT_EQ(internal_failure_text("app.cpp", 42), "skw-helper: 내부 오류 (app.cpp:42)");
}

void broken_check() { SKW_INVARIANT(1 + 1 == 3); }
// This is the line of broken_check's invariant, so the two lines must stay next to each other.
constexpr unsigned kBrokenLine = __LINE__ - 1;

TEST(InternalFailureDeathTest, ABrokenInvariantExitsWith101) {
  EXPECT_EXIT(
      {
        install_internal_failure_handler();
        broken_check();
      },
      ::testing::ExitedWithCode(101),
      "^skw-helper: 내부 오류 \\(entry_test\\.cpp:" + std::to_string(kBrokenLine) + "\\)\n$");
}

TEST(InternalFailureDeathTest, AnUncaughtExceptionExitsWith101) {
  // The anchored pattern admits only the generic line naming entry.cpp, so the exception's message
  // must not be printed.
  EXPECT_EXIT(
      {
        install_internal_failure_handler();
        std::thread([] { throw std::runtime_error("secret detail"); }).join();
      },
      ::testing::ExitedWithCode(101), "^skw-helper: 내부 오류 \\(entry\\.cpp:[0-9]+\\)\n$");
}

}  // namespace
}  // namespace skw::helper
