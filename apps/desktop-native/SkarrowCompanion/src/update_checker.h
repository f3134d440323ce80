#pragma once

#include <QString>

namespace skw::companion {

/// Where the updater plugs in: a check shortly after launch and the menu's "check for updates".
class UpdateChecker {
 public:
  virtual ~UpdateChecker() = default;
  /// Arranges one automatic (non-interactive) check a little after launch.
  virtual void scheduleStartupCheck(const QString& server) = 0;
  /// Checks now; an interactive check reports every outcome to the user.
  virtual void check(const QString& server, bool interactive) = 0;
};

/// Stands in until the updater exists: checks nothing.
class NoUpdateChecker : public UpdateChecker {
 public:
  void scheduleStartupCheck(const QString& /*server*/) override {}
  void check(const QString& /*server*/, bool /*interactive*/) override {}
};

}  // namespace skw::companion
