/*
 * Tests SettingsSaver and SettingsWindow on the helper-manager fixture, which provides an
 * in-memory key store (keys_), the settings store (store_, settings_), a fake helper (fake_) and
 * the manager (manager_), with key-1 as the stored key. Saver tests check four things: a refused
 * address writes nothing, a key is trimmed and stored only when it differs, an empty key deletes
 * it, and each effective change raises the manager's restart generation. Window tests drive the
 * real widgets by object name with QTest keys and clicks, then check labels, button visibility and
 * what reached the stores.
 */
#include "apps/desktop-native/SkarrowCompanion/src/settings_saver.h"
#include "apps/desktop-native/SkarrowCompanion/src/settings_window.h"
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"

#include <QLabel>
#include <QTest>

namespace skw::companion {
namespace {

using testing::waitFor;

// Converts to std::string so gtest prints readable text when an expectation fails.
std::string s(const QString& text) { return text.toStdString(); }

class SettingsSaverTest : public testing::HelperManagerFixture {
 protected:
  // browser defaults to false, so a test that omits it saves the browser switch as off.
  SaveResult save(const char* server, const char* key, bool browser = false) {
    return SettingsSaver::save(SettingsForm{QString::fromUtf8(server), QString::fromUtf8(key), browser},
                               manager_);
  }
};

TEST_F(SettingsSaverTest, InvalidAddressSavesNothing) {
  for (const char* server : {"ftp://s.example", "s.example", "http://"}) {
    SCOPED_TRACE(server);
    const SaveResult result = save(server, "new-key", true);
    EXPECT_TRUE(result.serverInvalid);
    EXPECT_FALSE(result.saved);
  }
  // None of the three refused addresses may leave a trace: no key write, no stored server, browser
  // switch untouched and no restart.
  EXPECT_TRUE(keys_.saves.isEmpty());
  EXPECT_FALSE(store_.contains(QStringLiteral("server")));
  EXPECT_FALSE(settings_.browserEnabled());
  EXPECT_EQ(manager_.restartGeneration(), 0);
}

TEST_F(SettingsSaverTest, SameKeyAndAddressDoNotRestart) {
  const SaveResult result = save("", "  key-1\n");
  // An empty server falls back to the default local address, and the trimmed key equals the stored
  // key-1, so nothing is written and nothing restarts.
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(s(result.server), "http://localhost:52416");
  EXPECT_TRUE(keys_.saves.isEmpty());
  EXPECT_EQ(manager_.restartGeneration(), 0);
}

TEST_F(SettingsSaverTest, ChangedKeyIsTrimmedSavedAndRestarts) {
  EXPECT_TRUE(save("http://localhost:52416/", " key-2 \r\n").saved);
  EXPECT_EQ(keys_.saves, QStringList{QStringLiteral("key-2")});
  EXPECT_EQ(manager_.restartGeneration(), 1);
  // The restart is the fake's first start, so its commands land in commands.1; the wait covers the
  // helper starting asynchronously.
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 1; }));
  EXPECT_EQ(fake_.commands(1), QStringList{auth("key-2")});
}

TEST_F(SettingsSaverTest, EmptyKeyDeletesIt) {
  EXPECT_TRUE(save("", "").saved);
  // An empty key reaches the store as an empty string, which MemoryKeyStore turns into no key;
  // removing a key still counts as a change and restarts.
  EXPECT_EQ(keys_.saves, QStringList{QString()});
  EXPECT_FALSE(keys_.key_.has_value());
  EXPECT_EQ(manager_.restartGeneration(), 1);
}

TEST_F(SettingsSaverTest, SameKeyRestartsWhileAFolderIsClosedForAuth) {
  // A status event with an auth failure code marks folder /w/a as closed for auth, after which
  // saving the unchanged key restarts without writing it.
  manager_.consume(QByteArray(R"({"ev":"status","folder":"/w/a","text":"x","code":"api_key_expired"})"
                              "\n"));
  EXPECT_TRUE(save("", "key-1").saved);
  EXPECT_TRUE(keys_.saves.isEmpty());
  EXPECT_EQ(manager_.restartGeneration(), 1);
}

TEST_F(SettingsSaverTest, NewAddressIsNormalisedStoredAndForgetsTheWebAddress) {
  manager_.consume(QByteArray(
      R"({"ev":"endpoints","bridgeUrl":"wss://b","webUrl":"https://old-web.example","discovered":true})"
      "\n"));
  // Normalising trims the spaces, lowercases scheme and host, keeps port 8443 and drops /path.
  const SaveResult result = save(" HTTPS://New.Example:8443/path ", "key-1", true);
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(s(result.server), "https://new.example:8443");
  EXPECT_EQ(s(settings_.serverAddress()), "https://new.example:8443");
  // The web address resolved for the old server must be forgotten along with it.
  EXPECT_TRUE(manager_.state().resolvedWebUrl.isEmpty());
  EXPECT_TRUE(settings_.browserEnabled());
  // One restart for the address and one for the browser switch: the later one wins.
  EXPECT_EQ(manager_.restartGeneration(), 2);
  // The fake writes its arguments one per line to args.1, so waiting for a non-empty file avoids
  // reading it before the script has written it.
  ASSERT_TRUE(
      waitFor([&] { return fake_.starts() == 1 && !fake_.read(QStringLiteral("args.1")).isEmpty(); }));
  EXPECT_EQ(fake_.read(QStringLiteral("args.1")), QByteArray("--server\nhttps://new.example:8443\n"));
}

class SettingsWindowTest : public testing::HelperManagerFixture {
 protected:
  // Finds a child widget by object name, recording a failure that names it when none exists.
  template <typename T>
  T* child(const char* name) {
    T* widget = window_.findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Selecting all first makes the typed keys replace the field's text instead of appending to it.
  void type(const char* name, const QString& text) {
    auto* edit = child<QLineEdit>(name);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // Members are built after the fixture base, so the window sees the stored values and the
  // prepared manager.
  SettingsWindow window_{manager_};
};

TEST_F(SettingsWindowTest, ShowsStoredValuesAndWarnsAboutPlainRemoteHttp) {
  window_.show();
  EXPECT_EQ(s(child<QLineEdit>("server")->text()), "http://localhost:52416");
  EXPECT_EQ(s(child<QLineEdit>("apiKey")->text()), "key-1");
  EXPECT_EQ(child<QLineEdit>("apiKey")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(child<QLabel>("serverInsecure")->isVisible());
  EXPECT_FALSE(child<QLabel>("serverInvalid")->isVisible());
  // The warning follows each edit without a save: it shows for http to a remote host and hides
  // again for https.
  type("server", QStringLiteral("http://remote.example"));
  EXPECT_TRUE(child<QLabel>("serverInsecure")->isVisible());
  EXPECT_EQ(s(child<QLabel>("serverInsecure")->text()),
            "암호화되지 않은 http 주소입니다. API key 가 평문으로 전송됩니다.");
  type("server", QStringLiteral("https://remote.example"));
  EXPECT_FALSE(child<QLabel>("serverInsecure")->isVisible());
}

TEST_F(SettingsWindowTest, InvalidAddressIsRefusedInTheForm) {
  window_.show();
  type("server", QStringLiteral("remote.example"));
  type("apiKey", QStringLiteral("key-new"));
  // An address without a scheme is refused in the form: the save button stays and neither key nor
  // server is stored.
  QTest::mouseClick(child<QPushButton>("save"), Qt::LeftButton);
  EXPECT_TRUE(window_.serverInvalid());
  EXPECT_TRUE(child<QLabel>("serverInvalid")->isVisible());
  EXPECT_EQ(s(child<QLabel>("serverInvalid")->text()),
            "http:// 또는 https:// 로 시작하는 올바른 주소를 입력하세요.");
  EXPECT_TRUE(child<QPushButton>("save")->isVisible());
  EXPECT_TRUE(keys_.saves.isEmpty());
  EXPECT_FALSE(store_.contains(QStringLiteral("server")));
}

TEST_F(SettingsWindowTest, SaveShowsTheNormalisedAddressAndSaved) {
  window_.show();
  type("server", QStringLiteral("https://Remote.Example/x"));
  child<QCheckBox>("browserEnabled")->setChecked(true);
  QTest::mouseClick(child<QPushButton>("save"), Qt::LeftButton);
  EXPECT_FALSE(window_.serverInvalid());
  EXPECT_TRUE(window_.saved());
  // A successful save writes the normalised address back into the field and hides the save button
  // until another edit.
  EXPECT_EQ(s(child<QLineEdit>("server")->text()), "https://remote.example");
  EXPECT_TRUE(child<QLabel>("saved")->isVisible());
  EXPECT_FALSE(child<QPushButton>("save")->isVisible());
  EXPECT_TRUE(settings_.browserEnabled());
  type("apiKey", QStringLiteral("again"));
  EXPECT_TRUE(child<QPushButton>("save")->isVisible());
}

TEST_F(SettingsWindowTest, ApiAccessButtonOpensThePageForTheTypedAddress) {
  // The helper path points at a missing file, so no helper runs; the button still opens the page
  // for the typed address, normalised and with api-access appended, recorded in opened_.
  setEnvironment(QStringLiteral("SKW_COMPANION_HELPER"), fake_.dir() + QStringLiteral("/absent"));
  window_.show();
  type("server", QStringLiteral("https://typed.example/"));
  QTest::mouseClick(child<QPushButton>("openApiAccess"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !opened_.isEmpty(); }));
  EXPECT_EQ(s(opened_.first()), "https://typed.example/api-access");
}

}  // namespace
}  // namespace skw::companion
