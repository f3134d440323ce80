#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace skw::companion {

/// The companion's user defaults: the service address ("server", legacy "backend"), the folders
/// to reconnect ("lastFolders", legacy "lastFolder") and the browser switch ("browserEnabled").
/// Does not own the QSettings it works on.
class CompanionSettings {
 public:
  explicit CompanionSettings(QSettings& store) : store_(store) {}

  /// "server", else the legacy "backend" when "server" is empty, else the default address.
  [[nodiscard]] QString serverAddress() const;
  /// Writes "server" and removes the legacy "backend".
  void setServerAddress(const QString& address);

  /// "lastFolders", or the legacy single "lastFolder" when the list is absent.
  [[nodiscard]] QStringList lastFolders() const;
  void setLastFolders(const QStringList& folders);
  /// Appends `folder` unless it is already remembered.
  void rememberFolder(const QString& folder);
  /// Removes every entry equal to `folder`.
  void forgetFolder(const QString& folder);

  [[nodiscard]] bool browserEnabled() const;
  void setBrowserEnabled(bool enabled);

  /// Generic access for keys owned by other parts of the app (the updater's keys).
  [[nodiscard]] QSettings& store() { return store_; }

 private:
  QSettings& store_;
};

}  // namespace skw::companion
