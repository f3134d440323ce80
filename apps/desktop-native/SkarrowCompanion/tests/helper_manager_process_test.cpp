/*
 * Tests of how HelperManager starts, watches, stops and restarts the helper process, using the
 * fixture's fake helper. fake_ counts starts and records, for each run number, its args, its
 * environment and the commands it received. Shell snippets (start.sh, on-<cmd>.sh) steer a run; in
 * them $n is the run number and $dir the fake's directory, which fake_.read reads from. The tests
 * cover the key being passed on stdin, unusable helper paths, events split across reads, confirm
 * answers, and quit, terminate and restart ordering, where RetiredWait children mark old runs
 * still finishing.
 */
#include "apps/desktop-native/SkarrowCompanion/src/retired_wait.h"
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"

#include <QFile>

namespace skw::companion {
namespace {

using testing::waitFor;

class HelperManagerProcessTest : public testing::HelperManagerFixture {};

std::string s(const QString& text) { return text.toStdString(); }

// The key travels only in the auth line on stdin. Neither the variable names nor the key value
// appear in the child's environment dump, and the args carry only --server with the default
// address.
TEST_F(HelperManagerProcessTest, StartsWithTheServerAndHandsTheKeyOnlyOnStdin) {
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 2; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/a")}));
  EXPECT_EQ(fake_.read(QStringLiteral("args.1")), QByteArray("--server\nhttp://localhost:52416\n"));
  const QByteArray env = fake_.read(QStringLiteral("env.1"));
  EXPECT_FALSE(env.contains("SKW_COMPANION_API_KEY"));
  EXPECT_FALSE(env.contains("SKW_COMPANION_BROWSER"));
  EXPECT_FALSE(env.contains("key-1"));
  EXPECT_EQ(settings_.lastFolders(), QStringList{QStringLiteral("/w/a")});
  EXPECT_TRUE(manager_.isHelperRunning());
}

// A key from SKW_COMPANION_API_KEY is used for auth but removed from the child's environment.
// Enabling the browser adds SKW_COMPANION_BROWSER=1, and the saved server address goes into
// --server.
TEST_F(HelperManagerProcessTest, EnvironmentKeyIsUsedButNotPassedOnAndBrowserFlagIsSet) {
  setEnvironment(QStringLiteral("SKW_COMPANION_API_KEY"), QStringLiteral("env-key"));
  settings_.setBrowserEnabled(true);
  settings_.setServerAddress(QStringLiteral("https://s.example"));
  ASSERT_TRUE(manager_.ensureHelper());
  ASSERT_TRUE(waitFor([&] { return !fake_.commands(1).isEmpty(); }));
  EXPECT_EQ(fake_.commands(1), QStringList{auth("env-key")});
  EXPECT_EQ(fake_.read(QStringLiteral("args.1")), QByteArray("--server\nhttps://s.example\n"));
  const QByteArray env = fake_.read(QStringLiteral("env.1"));
  EXPECT_FALSE(env.contains("SKW_COMPANION_API_KEY"));
  // The newlines on both sides make this match a whole environment line rather than part of a
  // longer name or value.
  EXPECT_TRUE(env.contains("\nSKW_COMPANION_BROWSER=1\n"));
}

// Without a key, ensureHelper fails with the key-required status, and connect neither starts a
// helper nor remembers the folder.
TEST_F(HelperManagerProcessTest, NothingStartsWithoutAKey) {
  keys_.key_.reset();
  EXPECT_FALSE(manager_.ensureHelper());
  EXPECT_EQ(s(manager_.state().statusText), "API key 필요 — 앱 설정에서 입력");
  manager_.connect(QStringLiteral("/w/a"));
  EXPECT_EQ(fake_.starts(), 0);
  EXPECT_TRUE(settings_.lastFolders().isEmpty());
}

// A missing path, a plain file without execute permission and a directory all give the same
// not-found status.
TEST_F(HelperManagerProcessTest, MissingUnusableOrFailingHelperShowsItsStatus) {
  const QString plain = fake_.dir() + QStringLiteral("/plain-file");
  QFile(plain).open(QIODevice::WriteOnly);
  for (const QString& path : {fake_.dir() + QStringLiteral("/absent"), plain, fake_.dir()}) {
    SCOPED_TRACE(s(path));
    setEnvironment(QStringLiteral("SKW_COMPANION_HELPER"), path);
    EXPECT_FALSE(manager_.ensureHelper());
    EXPECT_EQ(s(manager_.state().statusText), "skw-helper 를 찾을 수 없습니다 — 앱을 다시 설치하세요");
  }
  // This file is executable, but its interpreter does not exist, so it fails at start and the
  // status carries the system's error text.
  const QString broken = fake_.dir() + QStringLiteral("/broken-helper");
  QFile file(broken);
  file.open(QIODevice::WriteOnly);
  file.write("#!/nonexistent/interpreter\n");
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  setEnvironment(QStringLiteral("SKW_COMPANION_HELPER"), broken);
  EXPECT_FALSE(manager_.ensureHelper());
  EXPECT_TRUE(manager_.state().statusText.startsWith(QStringLiteral("skw-helper 를 실행하지 못했습니다: ")))
      << s(manager_.state().statusText);
  EXPECT_TRUE(manager_.state().statusText.contains(QStringLiteral("No such file or directory")))
      << s(manager_.state().statusText);
  EXPECT_FALSE(manager_.isHelperRunning());
}

TEST_F(HelperManagerProcessTest, EventsArriveInPiecesAndMalformedLinesAreDropped) {
  // The status event is written by two printf calls, so it can arrive split and must be joined.
  // The malformed lines before it are skipped without stopping the stream.
  fake_.script(QStringLiteral("on-connect.sh"), QStringLiteral(R"(
echo 'not json'
echo '{"ev":5}'
echo '{"ev":"connected","folder":"/w/a"}'
printf '{"ev":"status","folder":"/w/a","text":"x",'
printf '"code":"connected","arg":"a"}\n{"ev":"autoApprove","count":2}\n'
)"));
  manager_.connect(QStringLiteral("/w/a"));
  // Waiting for the count from the last event ensures that every earlier line has been handled.
  ASSERT_TRUE(waitFor([&] { return manager_.state().autoApproveCount == 2; }));
  EXPECT_EQ(manager_.state().connectedFolders, QStringList{QStringLiteral("/w/a")});
  EXPECT_EQ(s(manager_.state().rootStatus.value(QStringLiteral("/w/a"))), "연결됨: a");
}

// The presenter picks button index 1, which is sent as result "all". The prompt for this sandboxed
// command offers three buttons.
TEST_F(HelperManagerProcessTest, ConfirmIsAnsweredWithTheChosenButton) {
  fake_.script(QStringLiteral("on-connect.sh"), QStringLiteral(R"(
echo '{"ev":"confirm","id":7,"command":"make test","taskId":"t-1","base":"/w/a","folder":"/w/a","sandbox":true}'
)"));
  QList<ConfirmPrompt> shown;
  manager_.setConfirmPresenter([&](const ConfirmPrompt& prompt) {
    shown.append(prompt);
    return 1;
  });
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 3; }));
  EXPECT_EQ(fake_.commands(1).last(), QStringLiteral(R"({"cmd":"confirm","id":7,"result":"all"})"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first().buttons.size(), 3);
}

// The presenter stops the helper and connects another folder before returning. The answer to id 1
// then reaches neither run: run 1 ends with quit, and run 2 sees only auth and connect /w/b. The
// script asks only on run 1.
TEST_F(HelperManagerProcessTest, AnAnswerNeverReachesAHelperThatDidNotAsk) {
  fake_.script(QStringLiteral("on-connect.sh"), QStringLiteral(R"(
[ "$n" = 1 ] && echo '{"ev":"confirm","id":1,"command":"rm -rf /","taskId":null,"base":"/w","folder":"/w","sandbox":false}'
)"));
  manager_.setConfirmPresenter([&](const ConfirmPrompt&) {
    manager_.stopHelper();
    manager_.connect(QStringLiteral("/w/b"));
    return 0;
  });
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return fake_.commands(2).size() == 2; }));
  EXPECT_EQ(fake_.commands(2), (QStringList{auth("key-1"), connectLine("/w/b")}));
  EXPECT_EQ(fake_.commands(1),
            (QStringList{auth("key-1"), connectLine("/w/a"), QStringLiteral(R"({"cmd":"quit"})")}));
}

// The fake exits with 1 when it receives browserStop, an exit the manager did not ask for. The
// folders and per-folder texts are cleared, and the exited status is shown.
TEST_F(HelperManagerProcessTest, ExitOfTheHelperClearsFoldersAndSaysSo) {
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo '{"ev":"connected","folder":"/w/a"}')"));
  fake_.script(QStringLiteral("on-browserStop.sh"), QStringLiteral("exit 1"));
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return !manager_.state().connectedFolders.isEmpty(); }));
  manager_.stopBrowser();
  ASSERT_TRUE(waitFor([&] { return !manager_.isHelperRunning(); }));
  EXPECT_EQ(s(manager_.state().statusText), "skw-helper 가 종료되었습니다 — 폴더를 다시 연결하세요");
  EXPECT_TRUE(manager_.state().connectedFolders.isEmpty());
  EXPECT_TRUE(manager_.state().rootStatus.isEmpty());
  // A command for a helper that has gone is dropped.
  EXPECT_FALSE(manager_.writeCommand(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("browserStop")}}));
}

// The start script traps TERM and on-quit does nothing, so quit alone does not end the helper.
// stopHelper clears state at once, and the fake later logs "term" when it is sent TERM.
TEST_F(HelperManagerProcessTest, StopSendsQuitThenTerminatesAHelperThatStays) {
  fake_.script(QStringLiteral("start.sh"),
               QStringLiteral(R"(trap 'echo term >> "$dir/signals"; exit 0' TERM)"));
  fake_.script(QStringLiteral("on-quit.sh"), QStringLiteral(":"));
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo '{"ev":"connected","folder":"/w/a"}')"));
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return !manager_.state().connectedFolders.isEmpty(); }));
  manager_.stopHelper();
  EXPECT_TRUE(manager_.state().connectedFolders.isEmpty());
  EXPECT_FALSE(manager_.isHelperRunning());
  ASSERT_TRUE(waitFor([&] { return fake_.read(QStringLiteral("signals")) == "term\n"; }));
  EXPECT_EQ(fake_.commands(1).last(), QStringLiteral(R"({"cmd":"quit"})"));
}

// Here the TERM trap only logs and does not exit, so the helper outlives TERM. The restart still
// goes on to run 2, which reconnects /w/1; on-connect echoes /w/$n, so the state then shows /w/2.
TEST_F(HelperManagerProcessTest, RestartKillsAStubbornHelperAndReconnectsItsFolders) {
  fake_.script(QStringLiteral("start.sh"), QStringLiteral(R"(trap 'echo term >> "$dir/signals"' TERM)"));
  fake_.script(QStringLiteral("on-quit.sh"), QStringLiteral(":"));
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo "{\"ev\":\"connected\",\"folder\":\"/w/$n\"}")"));
  manager_.connect(QStringLiteral("/w/1"));
  ASSERT_TRUE(waitFor([&] { return !manager_.state().connectedFolders.isEmpty(); }));
  manager_.restartHelper();
  ASSERT_TRUE(waitFor([&] { return fake_.commands(2).size() == 2; }));
  EXPECT_EQ(fake_.commands(2), (QStringList{auth("key-1"), connectLine("/w/1")}));
  EXPECT_EQ(fake_.read(QStringLiteral("signals")), QByteArray("term\n"));
  ASSERT_TRUE(
      waitFor([&] { return manager_.state().connectedFolders == QStringList{QStringLiteral("/w/2")}; }));
}

// Two restarts in a row raise restartGeneration to 2, but only one new helper starts (the start
// count reaches 2 including the first run), and it connects the folder once. Waiting until no
// RetiredWait children remain lets the retired runs finish before the counts are checked.
TEST_F(HelperManagerProcessTest, TwoQuickRestartsConnectTheFoldersOnce) {
  fake_.script(QStringLiteral("on-connect.sh"),
               QStringLiteral(R"(echo '{"ev":"connected","folder":"/w/a"}')"));
  manager_.connect(QStringLiteral("/w/a"));
  ASSERT_TRUE(waitFor([&] { return !manager_.state().connectedFolders.isEmpty(); }));
  manager_.restartHelper();
  manager_.restartHelper();
  EXPECT_EQ(manager_.restartGeneration(), 2);
  ASSERT_TRUE(waitFor([&] { return fake_.commands(2).size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return manager_.findChildren<RetiredWait*>().isEmpty(); }));
  EXPECT_EQ(fake_.starts(), 2);
  EXPECT_EQ(fake_.commands(2), (QStringList{auth("key-1"), connectLine("/w/a")}));
}

// setBrowserEnabled restarts only when the value changes. Setting false when it is already false,
// or true a second time, leaves the generation unchanged. The change to true saves the setting and
// starts a helper with the browser flag.
TEST_F(HelperManagerProcessTest, BrowserSwitchRestartsOnlyOnChange) {
  manager_.setBrowserEnabled(false);
  EXPECT_EQ(manager_.restartGeneration(), 0);
  manager_.setBrowserEnabled(true);
  EXPECT_EQ(manager_.restartGeneration(), 1);
  EXPECT_TRUE(settings_.browserEnabled());
  ASSERT_TRUE(waitFor([&] { return fake_.starts() == 1; }));
  ASSERT_TRUE(waitFor([&] { return !fake_.read(QStringLiteral("env.1")).isEmpty(); }));
  EXPECT_TRUE(fake_.read(QStringLiteral("env.1")).contains("\nSKW_COMPANION_BROWSER=1\n"));
  manager_.setBrowserEnabled(true);
  EXPECT_EQ(manager_.restartGeneration(), 1);
}

}  // namespace
}  // namespace skw::companion
