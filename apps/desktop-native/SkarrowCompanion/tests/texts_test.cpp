/*
 * Tests Texts: choosing a language from a locale, looking keys up in the Korean or English table,
 * and placeholder substitution. The last test reads the JSON tables from Qt resources directly to
 * keep them in step. Both tables must hold identical key sets and contain every key in the list of
 * keys the app uses. Each key that takes a value must carry %1 in both languages.
 */
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

// Reads a table from a Qt resource path; when the open fails the expectation records it, and
// parsing the empty data gives an empty object, so later checks fail instead of crashing.
QJsonObject table(const char* path) {
  QFile file(QString::fromLatin1(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(TextsTest, LanguageFollowsTheSystemLocale) {
  // Only a Korean locale selects Korean; English and every other language, as the German case
  // shows, select English.
  EXPECT_EQ(Texts::languageFor(QLocale(QLocale::Korean, QLocale::SouthKorea)), Texts::Language::Korean);
  EXPECT_EQ(Texts::languageFor(QLocale(QLocale::English, QLocale::UnitedStates)), Texts::Language::English);
  EXPECT_EQ(Texts::languageFor(QLocale(QLocale::German, QLocale::Germany)), Texts::Language::English);
}

TEST(TextsTest, LooksUpKeysInTheChosenTable) {
  const Texts ko(Texts::Language::Korean);
  const Texts en(Texts::Language::English);
  EXPECT_EQ(ko.text(QStringLiteral("status.idle")).toStdString(), "미연결");
  EXPECT_EQ(en.text(QStringLiteral("status.idle")).toStdString(), "Not connected");
  // format fills %1 with the first list entry, here repo.
  EXPECT_EQ(ko.format(QStringLiteral("status.connected"), {QStringLiteral("repo")}).toStdString(),
            "연결됨: repo");
  // An unknown key comes back as the key itself rather than as empty text.
  EXPECT_EQ(ko.text(QStringLiteral("no.such.key")).toStdString(), "no.such.key");
}

TEST(TextsTest, SubstituteReplacesEachPlaceholderOnce) {
  // Substitution is a single pass: in the second case %1 becomes the literal %2, which is not
  // replaced again even though a second argument exists. A placeholder without a matching argument
  // stays as written, and a percent sign not followed by a digit, including one at the very end,
  // is kept literally.
  const std::tuple<const char*, QStringList, const char*> cases[] = {
      {"a %1 b", {QStringLiteral("x")}, "a x b"},
      {"%1 and %2", {QStringLiteral("%2"), QStringLiteral("y")}, "%2 and y"},
      {"no placeholder", {QStringLiteral("x")}, "no placeholder"},
      {"missing %2", {QStringLiteral("x")}, "missing %2"},
      {"100% sure %1", {QStringLiteral("z")}, "100% sure z"},
      {"tail %", {}, "tail %"},
  };
  for (const auto& [pattern, args, expected] : cases) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(Texts::substitute(QString::fromUtf8(pattern), args).toStdString(), expected);
  }
}

TEST(TextsTest, BothTablesHoldTheSameKeysAndEveryKeyTheAppUses) {
  const QJsonObject ko = table(":/texts/ko.json");
  const QJsonObject en = table(":/texts/en.json");
  // QJsonObject keeps its keys sorted, so comparing the two lists checks the same set with nothing
  // missing from either table.
  EXPECT_EQ(ko.keys(), en.keys());
  // Every key looked up through Texts anywhere in the app belongs in this list; a key missing here
  // goes unchecked.
  const char* const used[] = {"Skarrow",
                              "status.connecting",
                              "status.connected",
                              "status.serverError",
                              "status.reconnecting",
                              "status.closed",
                              "status.idle",
                              "status.apiKeyRequired",
                              "status.folderOpenFailed",
                              "status.instance_conflict",
                              "status.instance_lock_failed",
                              "status.auth.apiKeyRevoked",
                              "status.auth.apiKeyInvalid",
                              "status.auth.apiKeyExpired",
                              "status.auth.apiKeyInactive",
                              "status.auth.accountDisabled",
                              "status.auth.accountDeleted",
                              "status.auth.scopeRequired",
                              "status.deviceConflict",
                              "status.helperMissing",
                              "status.helperLaunchFailed",
                              "status.helperExited",
                              "confirm.title",
                              "confirm.folder",
                              "confirm.sandboxOn",
                              "confirm.sandboxOff",
                              "confirm.allHint",
                              "confirm.run",
                              "confirm.runAll",
                              "confirm.deny",
                              "notify.taskEnd.title",
                              "notify.taskEnd.body",
                              "notify.approval.title",
                              "notify.approval.body",
                              "notify.question.title",
                              "notify.question.body",
                              "panel.title",
                              "panel.message",
                              "settings.backend",
                              "settings.server.help",
                              "settings.server.invalid",
                              "settings.server.insecure",
                              "settings.auth",
                              "settings.apiKey.placeholder",
                              "settings.apiKey.help",
                              "settings.apiKey.open",
                              "settings.browser",
                              "settings.browser.enable",
                              "settings.browser.help",
                              "settings.save",
                              "settings.saved",
                              "menu.status",
                              "menu.folder",
                              "menu.retry",
                              "menu.addFolder",
                              "menu.connectFolder",
                              "menu.disconnectAll",
                              "menu.clearAutoApprove",
                              "menu.browser.takeover",
                              "menu.browser.release",
                              "menu.browser.stop",
                              "menu.openWeb",
                              "menu.checkUpdates",
                              "menu.settings",
                              "menu.quit",
                              "menu.openInFinder",
                              "menu.disconnect"};
  // Only the Korean table is searched, because the key-set equality above already extends each hit
  // to English.
  for (const char* key : used) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ko.contains(QLatin1String(key)));
  }
  // Keys that take a value carry the placeholder in both languages.
  const char* const formats[] = {"status.connected",
                                 "status.serverError",
                                 "status.folderOpenFailed",
                                 "status.instance_conflict",
                                 "status.helperLaunchFailed",
                                 "confirm.folder",
                                 "notify.approval.body",
                                 "menu.status",
                                 "menu.folder",
                                 "menu.clearAutoApprove"};
  // Only %1 is checked, so a key that also needs %2 would still pass with %2 missing.
  for (const char* key : formats) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ko.value(QLatin1String(key)).toString().contains(QLatin1String("%1")));
    EXPECT_TRUE(en.value(QLatin1String(key)).toString().contains(QLatin1String("%1")));
  }
}

}  // namespace
}  // namespace skw::companion
