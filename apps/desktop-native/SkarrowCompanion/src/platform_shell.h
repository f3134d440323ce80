#pragma once

namespace skw::companion {

/// Application-shell steps that only a Mac has. On macOS they set the accessory activation policy
/// (no Dock icon), bring the app in front of other apps before an alert or a chooser, and ask the
/// user-notification centre for permission. The desktop notification service and window managers
/// elsewhere need none of this, so there they do nothing.
class PlatformShell {
 public:
  static void useAccessoryActivationPolicy();
  static void activateApp();
  static void requestNotificationAuthorization();
};

}  // namespace skw::companion
