#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"
#include "apps/desktop-native/SkarrowCompanion/src/key_store.h"
#include "apps/desktop-native/SkarrowCompanion/src/menu_model.h"
#include "apps/desktop-native/SkarrowCompanion/src/settings_window.h"
#include "apps/desktop-native/SkarrowCompanion/src/tray_menu.h"
#include "apps/desktop-native/SkarrowCompanion/src/update_checker.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

namespace skw::companion {

/// The app shell: the tray icon and its menu, the settings window, the start-up sequence and
/// quitting. There is no main window.
class CompanionApp : public QObject {
  Q_OBJECT
 public:
  struct Parts {
    HelperManager& manager;
    KeyStore& keys;
    UpdateChecker& updater;
    /// Opens a folder with the file manager.
    std::function<void(const QString&)> openFolder;
    /// Hands over a key left by an update script (runs before the helper starts).
    std::function<void()> consumeKeyHandoff;
    /// Ends the application (after the helper was stopped).
    std::function<void()> terminate;
  };

  explicit CompanionApp(Parts parts, QObject* parent = nullptr);
  ~CompanionApp() override;

  /// Start-up: key hand-off, then (from the event loop) reconnect and the updater's start-up check.
  void start();

  /// Runs one menu row's action.
  void perform(const MenuEntry& row);

  /// The rows the menu shows now.
  [[nodiscard]] QList<MenuEntry> menuRows() const;
  [[nodiscard]] TrayMenu& trayMenu() { return menu_; }
  [[nodiscard]] QSystemTrayIcon& trayIcon() { return tray_; }
  [[nodiscard]] SettingsWindow* settingsWindow() const { return settings_; }

 private:
  void refresh();
  void openSettings();
  void quit();

  Parts parts_;
  TrayMenu menu_;
  QSystemTrayIcon tray_;
  QPointer<SettingsWindow> settings_;
  bool connectedIcon_ = false;
};

}  // namespace skw::companion
