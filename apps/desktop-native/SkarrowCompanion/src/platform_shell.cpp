#include "apps/desktop-native/SkarrowCompanion/src/platform_shell.h"

namespace skw::companion {

// A tray app on Linux has no Dock icon to hide, a dialog raises itself, and the notification
// service needs no permission.
void PlatformShell::useAccessoryActivationPolicy() {}

void PlatformShell::activateApp() {}

void PlatformShell::requestNotificationAuthorization() {}

}  // namespace skw::companion
