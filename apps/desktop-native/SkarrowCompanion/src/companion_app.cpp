/*
 * Ties the tray icon and its menu to a HelperManager. The menu rows are rebuilt from the manager's
 * state on every state change and every time the menu opens. perform() sends each chosen row to
 * the manager, the updater or a callback from Parts. start() is called after construction to show
 * the icon and begin reconnecting, and every quit path stops the helper first.
 */
#include "apps/desktop-native/SkarrowCompanion/src/companion_app.h"

#include "apps/desktop-native/SkarrowCompanion/src/platform_shell.h"
#include "apps/desktop-native/SkarrowCompanion/src/tray_icons.h"

#include <QCoreApplication>
#include <QCursor>
#include <QTimer>

namespace skw::companion {

CompanionApp::CompanionApp(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), menu_([this](const MenuEntry& row) { perform(row); }) {
  // Starts with the disconnected icon, matching connectedIcon_'s initial false, so refresh() swaps
  // it only once the state reports connected.
  tray_.setIcon(TrayIcons::forState(false));
  tray_.setToolTip(parts_.manager.texts().text(QStringLiteral("Skarrow")));
  tray_.setContextMenu(menu_.menu());
  // A left click shows the same menu as on a menu bar.
  QObject::connect(&tray_, &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) {
                       menu_.menu()->popup(QCursor::pos());
                     }
                   });
  QObject::connect(&parts_.manager, &HelperManager::stateChanged, this, &CompanionApp::refresh);
  // The browser switch lives in the user defaults: read it again whenever the menu opens.
  QObject::connect(menu_.menu(), &QMenu::aboutToShow, this, &CompanionApp::refresh);
  // Every way out of the app stops the helper first.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &parts_.manager, &HelperManager::stopHelper);
  refresh();
}

// settings_ is a QPointer, so it reads null once the window has closed and deleted itself
// (WA_DeleteOnClose); deleting null does nothing.
CompanionApp::~CompanionApp() { delete settings_.data(); }

void CompanionApp::start() {
  PlatformShell::useAccessoryActivationPolicy();
  PlatformShell::requestNotificationAuthorization();
  // Runs before the deferred reconnect below, so a helper started by the reconnect already has the
  // handed-over key.
  if (parts_.consumeKeyHandoff) {
    parts_.consumeKeyHandoff();
  }
  tray_.show();
  // A zero timeout defers the reconnect and the update check to the event loop, after the tray
  // icon is shown.
  QTimer::singleShot(0, this, [this] {
    parts_.manager.reconnectIfPossible();
    parts_.updater.scheduleStartupCheck(parts_.manager.serverAddress());
  });
}

QList<MenuEntry> CompanionApp::menuRows() const {
  return MenuModel::build(parts_.manager.state(), parts_.manager.settings().browserEnabled(),
                          parts_.manager.texts());
}

void CompanionApp::refresh() {
  const bool connected = MenuModel::showsConnectedIcon(parts_.manager.state());
  // The icon is replaced only when the connected flag changes; the menu rows are rebuilt on every
  // call.
  if (connected != connectedIcon_) {
    connectedIcon_ = connected;
    tray_.setIcon(TrayIcons::forState(connected));
  }
  menu_.show(menuRows());
}

void CompanionApp::perform(const MenuEntry& row) {
  HelperManager& manager = parts_.manager;
  switch (row.action) {
    case MenuEntry::Action::RetryInstance:
      manager.retryInstance();
      break;
    case MenuEntry::Action::ChooseFolder:
      manager.chooseFolderAndConnect();
      break;
    case MenuEntry::Action::DisconnectAll:
      manager.disconnectAll();
      break;
    case MenuEntry::Action::ClearAutoApprove:
      manager.clearAutoApprove();
      break;
    case MenuEntry::Action::BrowserControl:
      manager.toggleBrowserControl();
      break;
    case MenuEntry::Action::BrowserStop:
      manager.stopBrowser();
      break;
    case MenuEntry::Action::OpenWeb:
      manager.openWeb();
      break;
    case MenuEntry::Action::CheckUpdates:
      parts_.updater.check(manager.serverAddress(), true);
      break;
    case MenuEntry::Action::OpenSettings:
      openSettings();
      break;
    case MenuEntry::Action::Quit:
      quit();
      break;
    case MenuEntry::Action::OpenFolder:
      if (parts_.openFolder) {
        parts_.openFolder(row.folder);
      }
      break;
    case MenuEntry::Action::Disconnect:
      manager.disconnect(row.folder);
      break;
    case MenuEntry::Action::None:
      break;
  }
}

void CompanionApp::openSettings() {
  PlatformShell::activateApp();
  // A window that was closed has deleted itself and the QPointer reads null, so a new one is made;
  // an open one is reloaded and brought to the front instead.
  if (!settings_) {
    settings_ = new SettingsWindow(parts_.manager);
    settings_->setAttribute(Qt::WA_DeleteOnClose);
  } else {
    settings_->reload();
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void CompanionApp::quit() {
  parts_.manager.stopHelper();
  if (parts_.terminate) {
    parts_.terminate();
  }
}

}  // namespace skw::companion
