/*
 * Applies one settings save to HelperManager in a fixed order. The address is checked first, so a
 * bad address saves nothing; then come the key, then the address with a helper restart when
 * needed, then the browser switch.
 */
#include "apps/desktop-native/SkarrowCompanion/src/settings_saver.h"

#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"

namespace skw::companion {

SaveResult SettingsSaver::save(const SettingsForm& form, HelperManager& manager) {
  SaveResult result;
  const QString typed = form.server.trimmed();
  const auto normalized = typed.isEmpty() ? std::optional<QString>(ServerAddress::defaultAddress())
                                          : ServerAddress::normalizeServer(typed);
  if (!normalized) {
    result.serverInvalid = true;
    result.server = form.server;
    return result;
  }
  result.server = *normalized;

  const QString key = form.apiKey.trimmed();
  const QString storedKey = manager.keyStore().load().value_or(QString());
  const bool keyChanged = key != storedKey;
  if (keyChanged) {
    manager.keyStore().save(key);
  }

  // An address change also drops the resolved web address and restarts the helper. Otherwise a
  // restart follows only a changed key or a folder closed for authentication, so an unchanged save
  // leaves the helper running.
  if (*normalized != manager.serverAddress()) {
    manager.setServerAddress(*normalized);
    manager.clearResolvedWebUrl();
    manager.restartHelper();
  } else if (keyChanged || !manager.state().authClosedFolders.isEmpty()) {
    manager.restartHelper();
  }

  manager.setBrowserEnabled(form.browserEnabled);
  result.saved = true;
  return result;
}

}  // namespace skw::companion
