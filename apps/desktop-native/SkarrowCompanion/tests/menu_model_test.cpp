/*
 * Checks MenuModel::build, which turns a HelperState, the browser setting and the English texts
 * into rows of MenuEntry, along with showsConnectedIcon and folderName. The outline helper
 * flattens rows into one string per row, with each submenu's rows joined inside brackets, so that
 * a whole menu compares as a single QStringList. The fixture holds a HelperState that each test
 * fills in before calling build. kTail holds the closing rows that the full-menu tests expect at
 * the end.
 */
#include "apps/desktop-native/SkarrowCompanion/src/menu_model.h"

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

using Kind = MenuEntry::Kind;
using Action = MenuEntry::Action;

/// A compact picture of the rows: one text per row, submenus with their rows in brackets.
QStringList outline(const QList<MenuEntry>& rows) {
  QStringList out;
  for (const MenuEntry& row : rows) {
    // Each kind gets its own prefix, so a Text row and a Button row with the same title stay
    // distinct; the switch has no default, so a kind without a case adds no row.
    switch (row.kind) {
      case Kind::Divider:
        out << QStringLiteral("---");
        break;
      case Kind::Text:
        out << QStringLiteral("text:") + row.title;
        break;
      case Kind::Button:
        out << QStringLiteral("button:") + row.title;
        break;
      case Kind::Submenu:
        // Recurses into the children and joins them with " | ", e.g. menu:app
        // [text:/home/u/work/app | button:Open in File Manager | button:Disconnect].
        out << QStringLiteral("menu:") + row.title + QStringLiteral(" [") +
                   outline(row.children).join(QStringLiteral(" | ")) + QStringLiteral("]");
        break;
    }
  }
  return out;
}

class MenuModelTest : public ::testing::Test {
 protected:
  // browserEnabled defaults to false, so the browser rows appear only where a test passes true.
  QStringList build(bool browserEnabled = false) {
    return outline(MenuModel::build(state_, browserEnabled, texts_));
  }
  // English texts let the expectations use literal English titles.
  Texts texts_{Texts::Language::English};
  HelperState state_;
};

const QStringList kTail{QStringLiteral("---"),
                        QStringLiteral("button:Open on the Web"),
                        QStringLiteral("button:Check for Updates…"),
                        QStringLiteral("button:Settings…"),
                        QStringLiteral("---"),
                        QStringLiteral("button:Quit")};

TEST_F(MenuModelTest, NothingConnected) {
  state_.statusText = QStringLiteral("Not connected");
  // With no folder, the status text heads the menu and Connect Folder… stands where Add Folder…
  // would be.
  EXPECT_EQ(build(true), QStringList({QStringLiteral("text:Status: Not connected"), QStringLiteral("---"),
                                      QStringLiteral("button:Connect Folder…")}) +
                             kTail);
  EXPECT_FALSE(MenuModel::showsConnectedIcon(state_));
}

TEST_F(MenuModelTest, OneFolderWithoutStatus) {
  // Set only to show that the status text is dropped once a folder is connected.
  state_.statusText = QStringLiteral("ignored while a folder is connected");
  state_.connectedFolders = {QStringLiteral("/home/u/work/app")};
  // The submenu is titled with the path's last component, and its first row is the full path as
  // text.
  EXPECT_EQ(build(),
            QStringList({QStringLiteral("menu:app [text:/home/u/work/app | button:Open in File Manager | "
                                        "button:Disconnect]"),
                         QStringLiteral("---"), QStringLiteral("button:Add Folder…")}) +
                kTail);
  EXPECT_TRUE(MenuModel::showsConnectedIcon(state_));
}

TEST_F(MenuModelTest, TwoFoldersWithStatusCountAndBrowser) {
  // Folders keep the given order rather than being sorted: /w/b stays before /w/a.
  state_.connectedFolders = {QStringLiteral("/w/b"), QStringLiteral("/w/a")};
  state_.rootStatus.insert(QStringLiteral("/w/a"), QStringLiteral("Connected: a"));
  state_.autoApproveCount = 2;
  state_.browserUserControl = true;
  // Only /w/a has a rootStatus entry, so only its submenu gets a Status row; two folders add
  // Disconnect All, the count of 2 goes into the Clear Auto-Approval title, and browserUserControl
  // true gives Hand the Browser Back instead of Take Over.
  EXPECT_EQ(
      build(true),
      QStringList(
          {QStringLiteral("menu:b [text:/w/b | button:Open in File Manager | button:Disconnect]"),
           QStringLiteral("menu:a [text:/w/a | text:Status: Connected: a | button:Open in File Manager | "
                          "button:Disconnect]"),
           QStringLiteral("---"), QStringLiteral("button:Add Folder…"),
           QStringLiteral("button:Disconnect All"), QStringLiteral("button:Clear Auto-Approval (2 tasks)"),
           QStringLiteral("button:Hand the Browser Back"), QStringLiteral("button:Stop the Browser")}) +
          kTail);
}

// Take Over the Browser needs both a connected folder and browserEnabled true; Stop the Browser is
// also absent without the setting.
TEST_F(MenuModelTest, BrowserRowsNeedTheSettingAndAFolder) {
  state_.browserUserControl = false;
  EXPECT_FALSE(build(true).contains(QStringLiteral("button:Take Over the Browser")));
  state_.connectedFolders = {QStringLiteral("/w/a")};
  EXPECT_FALSE(build(false).contains(QStringLiteral("button:Take Over the Browser")));
  EXPECT_FALSE(build(false).contains(QStringLiteral("button:Stop the Browser")));
  EXPECT_TRUE(build(true).contains(QStringLiteral("button:Take Over the Browser")));
}

TEST_F(MenuModelTest, RetryOnlyWhileBlocked) {
  EXPECT_FALSE(build().contains(QStringLiteral("button:Try Again")));
  state_.instanceBlocked = true;
  state_.statusText = QStringLiteral("blocked");
  // While blocked, Try Again sits right after the status row and before the first divider.
  EXPECT_EQ(build().mid(0, 3), QStringList({QStringLiteral("text:Status: blocked"),
                                            QStringLiteral("button:Try Again"), QStringLiteral("---")}));
}

TEST_F(MenuModelTest, ActionsCarryTheirFolder) {
  state_.connectedFolders = {QStringLiteral("/w/a")};
  state_.autoApproveCount = 1;
  // The 12 expected actions below are: folder submenu, divider, Add Folder…, Clear Auto-Approval,
  // browser control, Stop the Browser, then the tail's divider, Open on the Web, Check for
  // Updates…, Settings…, divider and Quit; a single folder gets no Disconnect All.
  const auto rows = MenuModel::build(state_, true, texts_);
  ASSERT_EQ(rows.first().kind, Kind::Submenu);
  // Child 0 is the path text row; no status row comes before the buttons because rootStatus is
  // empty.
  EXPECT_EQ(rows.first().children.at(1).action, Action::OpenFolder);
  EXPECT_EQ(rows.first().children.at(2).action, Action::Disconnect);
  EXPECT_EQ(rows.first().children.at(2).folder, QStringLiteral("/w/a"));
  QList<Action> actions;
  for (const auto& row : rows) {
    actions << row.action;
  }
  EXPECT_EQ(actions,
            (QList<Action>{Action::None, Action::None, Action::ChooseFolder, Action::ClearAutoApprove,
                           Action::BrowserControl, Action::BrowserStop, Action::None, Action::OpenWeb,
                           Action::CheckUpdates, Action::OpenSettings, Action::None, Action::Quit}));
}

TEST(MenuModelFolderNameTest, LastPathComponent) {
  // A trailing slash is dropped before the last component is taken, the root stays "/", a name
  // without slashes is returned whole, and non-ASCII names pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {{"/w/app", "app"},
                                                       {"/w/app/", "app"},
                                                       {"/", "/"},
                                                       {"relative", "relative"},
                                                       {"/w/한글 폴더", "한글 폴더"}};
  for (const auto& [folder, name] : cases) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(MenuModel::folderName(QString::fromUtf8(folder)).toStdString(), name);
  }
}

}  // namespace
}  // namespace skw::companion
