/*
 * Checks that TerminationSignals turns each raised signal into a callback run later from the Qt
 * event loop, and that destroying it restores the default handler for SIGUSR1.
 */
#include "apps/desktop-native/SkarrowCompanion/src/termination_signals.h"
#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <csignal>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

TEST(TerminationSignalsTest, ASignalBecomesACallFromTheEventLoop) {
  int calls = 0;
  {
    TerminationSignals termination({SIGUSR1, SIGUSR2}, [&] { ++calls; });
    ASSERT_EQ(::raise(SIGUSR1), 0);
    // Zero right after raise shows the callback is deferred to the event loop rather than run
    // inside the handler.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(testing::waitFor([&] { return calls == 1; }));
    ASSERT_EQ(::raise(SIGUSR2), 0);
    ASSERT_TRUE(testing::waitFor([&] { return calls == 2; }));
  }
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace skw::companion
