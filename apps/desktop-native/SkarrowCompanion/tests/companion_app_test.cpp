#include "apps/desktop-native/SkarrowCompanion/src/companion_app.h"
#include "apps/desktop-native/SkarrowCompanion/src/tray_icons.h"
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"

#include <QAction>
#include <QMenu>

namespace skw::companion {
namespace {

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

/// The visible menu as text: "title" per action, "-" for separators, submenus indented.
QStringList picture(const QMenu& menu, const QString& indent = {}) {
  QStringList out;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      out << indent + QStringLiteral("-");
    } else if (QMenu* submenu = action->menu()) {
      out << indent + action->text() + QStringLiteral(" >");
      out << picture(*submenu, indent + QStringLiteral("  "));
    } else {
      out << indent + action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
  }
  return out;
}

QAction* find(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) {
      return action;
    }
    if (QMenu* submenu = action->menu()) {
      if (QAction* inner = find(*submenu, text)) {
        return inner;
      }
    }
  }
  return nullptr;
}

bool sameImage(const QIcon& a, const QIcon& b) {
  return a.pixmap(32, 32).toImage() == b.pixmap(32, 32).toImage();
}

class CompanionAppTest : public testing::HelperManagerFixture {
 protected:
  CompanionAppTest() { texts_ = Texts(Texts::Language::English); }
  RecordingUpdater updater_;
  QStringList order_;
  QStringList openedFolders_;
  CompanionApp app_{CompanionApp::Parts{
      manager_, keys_, updater_, [this](const QString& folder) { openedFolders_ << folder; },
      [this] {
        order_ << QStringLiteral("handoff running=") +
                      (manager_.isHelperRunning() ? QStringLiteral("yes") : QStringLiteral("no"));
      },
      [this] { order_ << QStringLiteral("terminate"); }}};
  QMenu& menu() { return *app_.trayMenu().menu(); }
};

TEST_F(CompanionAppTest, StartHandsOverTheKeyBeforeTheHelperThenReconnectsAndSchedulesTheUpdateCheck) {
  settings_.setLastFolders({QStringLiteral("/w/a")});
  app_.start();
  EXPECT_EQ(order_, QStringList{QStringLiteral("handoff running=no")});
  EXPECT_FALSE(manager_.isHelperRunning());
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 2; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/a")}));
  EXPECT_EQ(updater_.calls, QStringList{QStringLiteral("startup http://localhost:52416")});
}

TEST_F(CompanionAppTest, MenuAndIconFollowTheHelpersEvents) {
  manager_.consume(QByteArray(R"({"ev":"status","text":"미연결","code":"idle"})"
                              "\n"));
  EXPECT_EQ(picture(menu()),
            (QStringList{QStringLiteral("Status: Not connected (off)"), QStringLiteral("-"),
                         QStringLiteral("Connect Folder…"), QStringLiteral("-"),
                         QStringLiteral("Open on the Web"), QStringLiteral("Check for Updates…"),
                         QStringLiteral("Settings…"), QStringLiteral("-"), QStringLiteral("Quit")}));
  EXPECT_TRUE(sameImage(app_.trayIcon().icon(), TrayIcons::questionFolder()));

  manager_.consume(QByteArray(R"({"ev":"connected","folder":"/w/R&D"})"
                              "\n"
                              R"({"ev":"status","folder":"/w/R&D","text":"x","code":"connected","arg":"R&D"})"
                              "\n"));
  EXPECT_EQ(picture(menu()).mid(0, 7),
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
  EXPECT_EQ(find(menu(), QStringLiteral("Take Over the Browser")), nullptr);
  settings_.setBrowserEnabled(true);
  emit menu().aboutToShow();
  EXPECT_NE(find(menu(), QStringLiteral("Take Over the Browser")), nullptr);
  EXPECT_NE(find(menu(), QStringLiteral("Stop the Browser")), nullptr);
}

TEST_F(CompanionAppTest, MenuRowsRunTheirActions) {
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo '{"ev":"connected","folder":"/w/a"}')"));
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return find(menu(), QStringLiteral("Disconnect")) != nullptr; }));
  find(menu(), QStringLiteral("Open in File Manager"))->trigger();
  EXPECT_EQ(openedFolders_, QStringList{QStringLiteral("/w/a")});
  find(menu(), QStringLiteral("Check for Updates…"))->trigger();
  EXPECT_EQ(updater_.calls, QStringList{QStringLiteral("check http://localhost:52416 interactive")});
  find(menu(), QStringLiteral("Disconnect"))->trigger();
  find(menu(), QStringLiteral("Settings…"))->trigger();
  ASSERT_NE(app_.settingsWindow(), nullptr);
  EXPECT_TRUE(app_.settingsWindow()->isVisible());
  app_.settingsWindow()->close();
  find(menu(), QStringLiteral("Quit"))->trigger();
  EXPECT_EQ(order_, QStringList{QStringLiteral("terminate")});
  EXPECT_FALSE(manager_.isHelperRunning());
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 4; }));
  EXPECT_EQ(fake_.commands(1).mid(2), (QStringList{QStringLiteral(R"({"cmd":"disconnect","folder":"/w/a"})"),
                                                   QStringLiteral(R"({"cmd":"quit"})")}));
}

}  // namespace
}  // namespace skw::companion
