#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

namespace skw::companion::testing {

/// Whether this process runs inside the private D-Bus session of run_with_session_bus.sh.
inline bool onPrivateSessionBus() {
  return qEnvironmentVariable("SKW_TEST_SESSION_BUS") == QLatin1String("1");
}

}  // namespace skw::companion::testing

/// Skips a test that needs the private session bus (with gnome-keyring) when it is not there.
#define SKW_REQUIRE_PRIVATE_SESSION_BUS()                                                              \
  if (!::skw::companion::testing::onPrivateSessionBus()) {                                             \
    GTEST_SKIP() << "needs the private D-Bus session of tests/run_with_session_bus.sh (ctest runs it " \
                    "as SkarrowCompanion.SessionBus)";                                                 \
  }
