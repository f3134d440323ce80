/*
 * Reads and writes the companion's user defaults in a borrowed QSettings and migrates legacy keys.
 * Reads fall back to the old single keys, and the next write stores the current keys in their
 * place.
 */
#include "apps/desktop-native/SkarrowCompanion/src/companion_settings.h"

#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"

namespace skw::companion {

namespace {
const QString kServer = QStringLiteral("server");
const QString kBackend = QStringLiteral("backend");
const QString kLastFolders = QStringLiteral("lastFolders");
const QString kLastFolder = QStringLiteral("lastFolder");
const QString kBrowserEnabled = QStringLiteral("browserEnabled");
}  // namespace

QString CompanionSettings::serverAddress() const {
  const QString server = store_.value(kServer).toString();
  // An empty "server" counts as unset and falls through to "backend", then to the default address.
  if (!server.isEmpty()) {
    return server;
  }
  const QString backend = store_.value(kBackend).toString();
  return backend.isEmpty() ? ServerAddress::defaultAddress() : backend;
}

void CompanionSettings::setServerAddress(const QString& address) {
  store_.setValue(kServer, address);
  // Once an address has been set, later reads never fall back to an older "backend" value.
  store_.remove(kBackend);
}

QStringList CompanionSettings::lastFolders() const {
  // The presence of the key decides: a stored empty list reads as empty and does not fall back to
  // "lastFolder".
  if (store_.contains(kLastFolders)) {
    return store_.value(kLastFolders).toStringList();
  }
  const QString legacy = store_.value(kLastFolder).toString();
  return legacy.isEmpty() ? QStringList{} : QStringList{legacy};
}

void CompanionSettings::setLastFolders(const QStringList& folders) { store_.setValue(kLastFolders, folders); }

void CompanionSettings::rememberFolder(const QString& folder) {
  QStringList folders = lastFolders();
  if (!folders.contains(folder)) {
    folders.append(folder);
  }
  // Written even when the folder was already present, which moves a legacy "lastFolder" value
  // under "lastFolders".
  setLastFolders(folders);
}

void CompanionSettings::forgetFolder(const QString& folder) {
  QStringList folders = lastFolders();
  folders.removeAll(folder);
  setLastFolders(folders);
}

bool CompanionSettings::browserEnabled() const { return store_.value(kBrowserEnabled, false).toBool(); }

void CompanionSettings::setBrowserEnabled(bool enabled) { store_.setValue(kBrowserEnabled, enabled); }

}  // namespace skw::companion
