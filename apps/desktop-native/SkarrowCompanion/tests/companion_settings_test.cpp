/*
 * Tests CompanionSettings over an INI file in a temporary directory. The tests cover the server
 * address falling back from its current key to a legacy key and then to a default, and the legacy
 * single folder. They also cover remembering and forgetting folders without duplicates, and the
 * browser switch defaulting to off.
 */
#include "apps/desktop-native/SkarrowCompanion/src/companion_settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

class CompanionSettingsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // Declared after the directory so the INI path exists; the settings wrap this same store, so
  // tests can write raw keys under them.
  QSettings store_{dir_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
  CompanionSettings settings_{store_};
};

TEST_F(CompanionSettingsTest, ServerAddressFallsBackToLegacyThenDefault) {
  EXPECT_EQ(settings_.serverAddress(), QStringLiteral("http://localhost:52416"));
  store_.setValue(QStringLiteral("backend"), QStringLiteral("https://old.example"));
  EXPECT_EQ(settings_.serverAddress(), QStringLiteral("https://old.example"));
  // An empty current value still falls back to the legacy one.
  store_.setValue(QStringLiteral("server"), QString());
  EXPECT_EQ(settings_.serverAddress(), QStringLiteral("https://old.example"));
  settings_.setServerAddress(QStringLiteral("https://new.example"));
  EXPECT_EQ(settings_.serverAddress(), QStringLiteral("https://new.example"));
  // Writing the new address also removes the legacy key.
  EXPECT_FALSE(store_.contains(QStringLiteral("backend")));
}

TEST_F(CompanionSettingsTest, LastFoldersReadsTheLegacySinglePathOnlyWhenTheListIsAbsent) {
  EXPECT_TRUE(settings_.lastFolders().isEmpty());
  store_.setValue(QStringLiteral("lastFolder"), QStringLiteral("/w/legacy"));
  EXPECT_EQ(settings_.lastFolders(), QStringList{QStringLiteral("/w/legacy")});
  // A stored empty list wins over the legacy path, which is still present.
  settings_.setLastFolders({});
  EXPECT_TRUE(settings_.lastFolders().isEmpty());
}

TEST_F(CompanionSettingsTest, RememberAndForgetKeepOneEntryPerFolder) {
  settings_.rememberFolder(QStringLiteral("/w/a"));
  settings_.rememberFolder(QStringLiteral("/w/b"));
  // Remembering a folder already listed keeps a single entry in its old place, so the order stays
  // a, b.
  settings_.rememberFolder(QStringLiteral("/w/a"));
  EXPECT_EQ(settings_.lastFolders(), (QStringList{QStringLiteral("/w/a"), QStringLiteral("/w/b")}));
  settings_.forgetFolder(QStringLiteral("/w/a"));
  settings_.forgetFolder(QStringLiteral("/w/zzz"));
  EXPECT_EQ(settings_.lastFolders(), QStringList{QStringLiteral("/w/b")});
  // sync flushes to disk, so a second QSettings on the same file sees the stored list.
  store_.sync();
  QSettings reread(dir_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
  EXPECT_EQ(reread.value(QStringLiteral("lastFolders")).toStringList(), QStringList{QStringLiteral("/w/b")});
}

TEST_F(CompanionSettingsTest, BrowserSwitchDefaultsToOff) {
  EXPECT_FALSE(settings_.browserEnabled());
  settings_.setBrowserEnabled(true);
  EXPECT_TRUE(settings_.browserEnabled());
}

}  // namespace
}  // namespace skw::companion
