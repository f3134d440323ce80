/*
 * Builds the companion's objects as locals of main and wires them together before the event loop
 * runs. The HelperManager gets the settings, keychain and texts plus platform seams: the confirm
 * dialog, folder chooser, app activation, D-Bus notifications and a URL opener through
 * QDesktopServices. CompanionApp receives the manager, keychain, update checker and callbacks that
 * open a folder, run the key hand-off and quit. Termination signals lead to the same quit as the
 * menu, so exec returns and the locals are destroyed in reverse order.
 */
#include "apps/desktop-native/SkarrowCompanion/src/app_identity.h"
#include "apps/desktop-native/SkarrowCompanion/src/companion_app.h"
#include "apps/desktop-native/SkarrowCompanion/src/companion_settings.h"
#include "apps/desktop-native/SkarrowCompanion/src/confirm_dialog.h"
#include "apps/desktop-native/SkarrowCompanion/src/dbus_notifier.h"
#include "apps/desktop-native/SkarrowCompanion/src/folder_chooser.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"
#include "apps/desktop-native/SkarrowCompanion/src/key_handoff.h"
#include "apps/desktop-native/SkarrowCompanion/src/keychain.h"
#include "apps/desktop-native/SkarrowCompanion/src/platform_shell.h"
#include "apps/desktop-native/SkarrowCompanion/src/termination_signals.h"
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"
#include "apps/desktop-native/SkarrowCompanion/src/update_checker.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include <csignal>

using namespace skw::companion;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationDomain(AppIdentity::organizationDomain());
  QApplication::setApplicationName(AppIdentity::applicationName());
  QApplication::setApplicationDisplayName(AppIdentity::displayName());
  // Closing the last window does not end the process; only the quit callbacks do.
  QApplication::setQuitOnLastWindowClosed(false);

  const Texts texts(Texts::systemLanguage());
  QSettings defaults;
  CompanionSettings settings(defaults);
  // The keychain item's service name is the app's bundle identifier.
  Keychain keychain(AppIdentity::bundleIdentifier());
  const auto openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // Declared after the settings and keychain it refers to, so it is destroyed before them.
  HelperManager manager(settings, keychain, texts);
  manager.setUrlOpener(openUrl);
  manager.setConfirmPresenter(&ConfirmDialog::ask);
  manager.setFolderChooser(&FolderChooser::chooseDirectory);
  manager.setActivator(&PlatformShell::activateApp);
  DbusNotifier notifier(QDBusConnection::sessionBus(), AppIdentity::displayName(),
                        texts.text(QStringLiteral("notify.open")), openUrl);
  manager.setNotifier(&notifier);

  NoUpdateChecker updater;
  CompanionApp shell(CompanionApp::Parts{
      manager, keychain, updater, [openUrl](const QString& folder) { openUrl(QUrl::fromLocalFile(folder)); },
      [&keychain] { KeyHandoff::consume(keychain); }, [] { QCoreApplication::quit(); }});
  // Log-out and `kill` quit the ordinary way, so the helper is stopped as with the menu's quit.
  TerminationSignals termination({SIGTERM, SIGINT, SIGHUP}, [] { QCoreApplication::quit(); });
  shell.start();
  // When exec returns, ~HelperManager lets running helpers go with their input closed.
  return QApplication::exec();
}
