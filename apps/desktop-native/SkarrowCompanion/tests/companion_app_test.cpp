/*
 * Tests CompanionApp wired to the shared helper-manager fixture, a recording updater and callbacks
 * that log opened folders, the key handoff and termination into lists. The tests check the start
 * order: key handoff before the helper runs, then reconnecting remembered folders, then the
 * startup update check. They also check that the tray menu and icon follow helper events, that
 * opening the menu reads the browser switch again, and that each menu row runs its action, down to
 * quit.
 */
#include "apps/desktop-native/SkarrowCompanion/src/companion_app.h"
#include "apps/desktop-native/SkarrowCompanion/src/tray_icons.h"
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"
#include "apps/desktop-native/SkarrowCompanion/tests/menu_probe.h"

#include <QAction>
#include <QMenu>

namespace skw::companion {
namespace {

using testing::findAction;
using testing::menuPicture;
using testing::sameImage;
using testing::waitFor;

/// Records the updater seam's calls.
class RecordingUpdater : public UpdateChecker {
 public:
  void scheduleStartupCheck(const QString& server) override { calls << QStringLiteral("startup ") + server; }
  void check(const QString& server, bool interactive) override {
    calls << QStringLiteral("check ") + server + (interactive ? QStringLiteral(" interactive") : QString());
  }
  QStringList calls;
};

class CompanionAppTest : public testing::HelperManagerFixture {
 protected:
  CompanionAppTest() {
    // English texts, so the menu titles can be compared with the English strings below.
    texts_ = Texts(Texts::Language::English);
    // The fake must get to record "quit" before it would be terminated, even on a loaded machine.
    manager_.setTimings(HelperManager::Timings{10000, 20, 400, 1000});
  }
  RecordingUpdater updater_;
  QStringList order_;
  QStringList openedFolders_;
  // Declared after the updater and both lists, so those exist before the app's callbacks can write
  // to them.
  CompanionApp app_{CompanionApp::Parts{
      manager_, keys_, updater_, [this](const QString& folder) { openedFolders_ << folder; },
      [this] {
        // The handoff callback notes whether the helper was already running, which is how the
        // start test shows the key goes over first.
        order_ << QStringLiteral("handoff running=") +
                      (manager_.isHelperRunning() ? QStringLiteral("yes") : QStringLiteral("no"));
      },
      [this] { order_ << QStringLiteral("terminate"); }}};
  QMenu& menu() { return *app_.trayMenu().menu(); }
};

TEST_F(CompanionAppTest, StartHandsOverTheKeyBeforeTheHelperThenReconnectsAndSchedulesTheUpdateCheck) {
  settings_.setLastFolders({QStringLiteral("/w/a")});
  app_.start();
  // The handoff happens inside start, before the helper is launched; the helper's commands arrive
  // later and so are awaited.
  EXPECT_EQ(order_, QStringList{QStringLiteral("handoff running=no")});
  EXPECT_FALSE(manager_.isHelperRunning());
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 2; }));
  // The fake records the auth line with the key first, then a connect line for the remembered
  // folder.
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/a")}));
  // The address is the settings default, since the test stores no server.
  EXPECT_EQ(updater_.calls, QStringList{QStringLiteral("startup http://localhost:52416")});
}

TEST_F(CompanionAppTest, MenuAndIconFollowTheHelpersEvents) {
  // The helper's own status text is not shown; the English row comes from the status code.
  manager_.consume(QByteArray(R"({"ev":"status","text":"미연결","code":"idle"})"
                              "\n"));
  EXPECT_EQ(menuPicture(menu()),
            (QStringList{QStringLiteral("Status: Not connected (off)"), QStringLiteral("-"),
                         QStringLiteral("Connect Folder…"), QStringLiteral("-"),
                         QStringLiteral("Open on the Web"), QStringLiteral("Check for Updates…"),
                         QStringLiteral("Settings…"), QStringLiteral("-"), QStringLiteral("Quit")}));
  EXPECT_TRUE(sameImage(app_.trayIcon().icon(), TrayIcons::questionFolder()));

  manager_.consume(QByteArray(R"({"ev":"connected","folder":"/w/R&D"})"
                              "\n"
                              R"({"ev":"status","folder":"/w/R&D","text":"x","code":"connected","arg":"R&D"})"
                              "\n"));
  // "&" in the folder name appears doubled in the action text, which is the menu's escaping. The
  // connected folder becomes a submenu holding its path, status, open and disconnect rows.
  EXPECT_EQ(menuPicture(menu()).mid(0, 7),
            (QStringList{QStringLiteral("R&&D >"), QStringLiteral("  /w/R&&D (off)"),
                         QStringLiteral("  Status: Connected: R&&D (off)"),
                         QStringLiteral("  Open in File Manager"), QStringLiteral("  Disconnect"),
                         QStringLiteral("-"), QStringLiteral("Add Folder…")}));
  EXPECT_TRUE(sameImage(app_.trayIcon().icon(), TrayIcons::gearFolder()));
  EXPECT_FALSE(sameImage(TrayIcons::gearFolder(), TrayIcons::questionFolder()));
}

TEST_F(CompanionAppTest, OpeningTheMenuReadsTheBrowserSwitchAgain) {
  manager_.consume(QByteArray(R"({"ev":"connected","folder":"/w/a"})"
                              "\n"));
  EXPECT_EQ(findAction(menu(), QStringLiteral("Take Over the Browser")), nullptr);
  settings_.setBrowserEnabled(true);
  // Emitting aboutToShow by hand plays the user opening the menu.
  emit menu().aboutToShow();
  EXPECT_NE(findAction(menu(), QStringLiteral("Take Over the Browser")), nullptr);
  EXPECT_NE(findAction(menu(), QStringLiteral("Stop the Browser")), nullptr);
}

TEST_F(CompanionAppTest, MenuRowsRunTheirActions) {
  // The fake helper answers a connect by printing a connected event, so the menu gains the
  // folder's rows.
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo '{"ev":"connected","folder":"/w/a"}')"));
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return findAction(menu(), QStringLiteral("Disconnect")) != nullptr; }));
  findAction(menu(), QStringLiteral("Open in File Manager"))->trigger();
  EXPECT_EQ(openedFolders_, QStringList{QStringLiteral("/w/a")});
  findAction(menu(), QStringLiteral("Check for Updates…"))->trigger();
  EXPECT_EQ(updater_.calls, QStringList{QStringLiteral("check http://localhost:52416 interactive")});
  findAction(menu(), QStringLiteral("Disconnect"))->trigger();
  findAction(menu(), QStringLiteral("Settings…"))->trigger();
  ASSERT_NE(app_.settingsWindow(), nullptr);
  EXPECT_TRUE(app_.settingsWindow()->isVisible());
  app_.settingsWindow()->close();
  findAction(menu(), QStringLiteral("Quit"))->trigger();
  // Quit runs the terminate callback, not the handoff, and stops the helper. The queued disconnect
  // and quit still reach the fake, giving four commands after auth and connect.
  EXPECT_EQ(order_, QStringList{QStringLiteral("terminate")});
  EXPECT_FALSE(manager_.isHelperRunning());
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 4; }));
  EXPECT_EQ(fake_.commands(1).mid(2), (QStringList{QStringLiteral(R"({"cmd":"disconnect","folder":"/w/a"})"),
                                                   QStringLiteral(R"({"cmd":"quit"})")}));
}

}  // namespace
}  // namespace skw::companion
