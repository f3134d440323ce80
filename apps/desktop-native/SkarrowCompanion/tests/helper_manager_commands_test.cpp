/*
 * Tests of HelperManager's command side against the fixture's fake helper. Each user action
 * (connect, disconnect, reconnect, menu toggles, retry) should reach the helper's stdin as one
 * JSON line after an auth line carrying the key. fake_.commands(n) gives the lines that run n
 * received. Events are fed either by the fake's scripts or directly through consume(), which holds
 * bytes until a newline completes a line. Notifications are recorded by notifier_ and opened URLs
 * by opened_. The waitFor calls cover writes and starts that complete later.
 */
#include "apps/desktop-native/SkarrowCompanion/tests/helper_manager_fixture.h"

namespace skw::companion {
namespace {

using testing::waitFor;

class HelperManagerCommandsTest : public testing::HelperManagerFixture {};

std::string s(const QString& text) { return text.toStdString(); }

// lastFolders is updated at once, before anything is checked on the helper's side. The helper then
// receives five lines in order: auth, two connects, one folder disconnect, and the bare disconnect
// sent by disconnectAll.
TEST_F(HelperManagerCommandsTest, DisconnectCommandsKeepLastFoldersInStep) {
  manager_.connect(QStringLiteral("/w/a"));
  manager_.connect(QStringLiteral("/w/b"));
  manager_.disconnect(QStringLiteral("/w/a"));
  EXPECT_EQ(settings_.lastFolders(), QStringList{QStringLiteral("/w/b")});
  manager_.disconnectAll();
  EXPECT_TRUE(settings_.lastFolders().isEmpty());
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 5; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/a"), connectLine("/w/b"),
                                            QStringLiteral(R"({"cmd":"disconnect","folder":"/w/a"})"),
                                            QStringLiteral(R"({"cmd":"disconnect"})")}));
}

// SKW_COMPANION_FOLDER takes precedence over the remembered folders: only /w/env is connected, and
// /w/old never is.
TEST_F(HelperManagerCommandsTest, ReconnectUsesTheFolderFromTheEnvironmentFirst) {
  settings_.setLastFolders({QStringLiteral("/w/old")});
  setEnvironment(QStringLiteral("SKW_COMPANION_FOLDER"), QStringLiteral("/w/env"));
  manager_.reconnectIfPossible();
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 2; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/env")}));
}

// Without that variable, every remembered folder is connected in saved order after a single auth
// line.
TEST_F(HelperManagerCommandsTest, ReconnectConnectsEveryRememberedFolder) {
  settings_.setLastFolders({QStringLiteral("/w/a"), QStringLiteral("/w/b")});
  manager_.reconnectIfPossible();
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 3; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), connectLine("/w/a"), connectLine("/w/b")}));
}

// The first call has a key but no folders; the second has folders but no key. Neither starts a
// helper or sets any status text.
TEST_F(HelperManagerCommandsTest, ReconnectStartsNothingWithoutKeyOrFolders) {
  manager_.reconnectIfPossible();
  settings_.setLastFolders({QStringLiteral("/w/a")});
  keys_.key_.reset();
  manager_.reconnectIfPossible();
  EXPECT_FALSE(manager_.isHelperRunning());
  EXPECT_EQ(fake_.starts(), 0);
  EXPECT_TRUE(manager_.state().statusText.isEmpty());
}

TEST_F(HelperManagerCommandsTest, AnotherInstanceBlocksUntilRetry) {
  // On run 1 ($n = 1) the start script prints an instance_conflict event and exits with 3. Later
  // runs start normally.
  fake_.script(QStringLiteral("start.sh"), QStringLiteral(R"(
if [ "$n" = 1 ]; then
  echo '{"ev":"status","text":"다른 Skarrow Companion 이 이미 실행 중입니다","code":"instance_conflict","arg":"/Applications/Other.app/Contents/MacOS/skw-helper"}'
  exit 3
fi
)"));
  settings_.setLastFolders({QStringLiteral("/w/a")});
  ASSERT_TRUE(manager_.ensureHelper());
  // Waits for run 1 to exit after it has reported the conflict.
  ASSERT_TRUE(waitFor([&] { return !manager_.isHelperRunning(); }));
  EXPECT_TRUE(manager_.state().instanceBlocked);
  EXPECT_EQ(s(manager_.state().statusText),
            "다른 Skarrow Companion 이 이미 실행 중입니다: /Applications/Other.app");
  // While blocked, ensureHelper refuses and starts nothing, so the start count stays at 1.
  EXPECT_FALSE(manager_.ensureHelper());
  EXPECT_EQ(fake_.starts(), 1);

  // retryInstance clears the block, resets the text to the idle text 미연결, and starts run 2, which
  // gets auth and the remembered folder.
  manager_.retryInstance();
  EXPECT_FALSE(manager_.state().instanceBlocked);
  EXPECT_EQ(s(manager_.state().statusText), "미연결");
  ASSERT_TRUE(waitFor([&] { return fake_.commands(2).size() == 2; }));
  EXPECT_EQ(fake_.commands(2), (QStringList{auth("key-1"), connectLine("/w/a")}));
}

// With no helper running, writeCommand returns false, and this browserStop never appears in any
// run's commands.
TEST_F(HelperManagerCommandsTest, MenuCommandsGoStraightToTheHelper) {
  EXPECT_FALSE(manager_.writeCommand(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("browserStop")}}));
  ASSERT_TRUE(manager_.ensureHelper());
  manager_.clearAutoApprove();
  // Each toggle sends the negation of the current browserUserControl. The toggles do not change
  // that state themselves, so both send user:true. Only after the consumed event sets it to true
  // does the next toggle send user:false.
  manager_.toggleBrowserControl();
  manager_.toggleBrowserControl();
  // consume takes raw helper output as if it had been read from stdout; the trailing newline
  // completes the line.
  manager_.consume(QByteArray(R"({"ev":"browserControl","user":true})"
                              "\n"));
  manager_.toggleBrowserControl();
  manager_.stopBrowser();
  ASSERT_TRUE(waitFor([&] { return fake_.commands(1).size() == 6; }));
  EXPECT_EQ(fake_.commands(1), (QStringList{auth("key-1"), QStringLiteral(R"({"cmd":"clearAutoApprove"})"),
                                            QStringLiteral(R"({"cmd":"browserControl","user":true})"),
                                            QStringLiteral(R"({"cmd":"browserControl","user":true})"),
                                            QStringLiteral(R"({"cmd":"browserControl","user":false})"),
                                            QStringLiteral(R"({"cmd":"browserStop"})")}));
}

TEST_F(HelperManagerCommandsTest, TaskUrlPrefersTheResolvedWebAddress) {
  EXPECT_EQ(s(manager_.taskUrl(QStringLiteral("t-1"))), "http://localhost:52416/agent-tasks?task=t-1");
  manager_.consume(QByteArray(
      R"({"ev":"endpoints","bridgeUrl":"wss://b","webUrl":"https://web.example","discovered":true})"
      "\n"));
  EXPECT_EQ(s(manager_.taskUrl(QStringLiteral("0b9e-41"))), "https://web.example/agent-tasks?task=0b9e-41");
  // The task id is percent-encoded: "a&b c#d" becomes a%26b%20c%23d.
  EXPECT_EQ(s(manager_.taskUrl(QStringLiteral("a&b c#d"))),
            "https://web.example/agent-tasks?task=a%26b%20c%23d");
  // Clearing the resolved address brings back the default server.
  manager_.clearResolvedWebUrl();
  EXPECT_EQ(s(manager_.taskUrl(QStringLiteral("t"))), "http://localhost:52416/agent-tasks?task=t");
}

TEST_F(HelperManagerCommandsTest, ApprovalAndTaskEndNotifications) {
  // Five events arrive in one chunk. Each approvalPending with a task id posts under
  // approval-<id>, so the repeat for t-1 posts again under the same key. The following
  // approvalPending with a null id yields "remove approval-t-1". Each taskEnd posts under a
  // running number (taskEnd-1, taskEnd-2), with or without a task id.
  manager_.consume(
      QByteArray(R"({"ev":"approvalPending","taskId":"t-1","toolName":"write_file","folder":"/w/a"})"
                 "\n"
                 R"({"ev":"approvalPending","taskId":"t-1","toolName":"ask_human","folder":"/w/a"})"
                 "\n"
                 R"({"ev":"approvalPending","taskId":null,"toolName":"x","folder":"/w/a"})"
                 "\n"
                 R"({"ev":"taskEnd","taskId":"t-1","folder":"/w/a"})"
                 "\n"
                 R"({"ev":"taskEnd","taskId":null,"folder":"/w/a"})"
                 "\n"));
  EXPECT_EQ(notifier_.calls,
            (QStringList{QStringLiteral("post approval-t-1"), QStringLiteral("post approval-t-1"),
                         QStringLiteral("remove approval-t-1"), QStringLiteral("post taskEnd-1"),
                         QStringLiteral("post taskEnd-2")}));
  // Four posts only; the remove call adds no entry to posted.
  ASSERT_EQ(notifier_.posted.size(), 4);
  // write_file gets the approval title and a body naming the tool. ask_human, posted second, gets
  // the question title and body instead.
  EXPECT_EQ(s(notifier_.posted[0].title), "승인을 기다립니다");
  EXPECT_EQ(s(notifier_.posted[0].body), "write_file 도구가 승인을 기다립니다. 눌러서 확인하세요.");
  EXPECT_EQ(s(notifier_.posted[0].url), "http://localhost:52416/agent-tasks?task=t-1");
  EXPECT_TRUE(notifier_.posted[0].sound);
  EXPECT_EQ(s(notifier_.posted[1].title), "에이전트가 질문했습니다");
  EXPECT_EQ(s(notifier_.posted[1].body), "에이전트가 답을 기다립니다. 눌러서 답하세요.");
  EXPECT_EQ(s(notifier_.posted[2].title), "작업이 끝났습니다");
  EXPECT_EQ(s(notifier_.posted[2].url), "http://localhost:52416/agent-tasks?task=t-1");
  // A taskEnd without a task id has no URL to open.
  EXPECT_EQ(s(notifier_.posted[3].url), "");
}

TEST_F(HelperManagerCommandsTest, StatusEventsPublishLocalisedText) {
  int changes = 0;
  // Counts stateChanged emissions so the test can check which inputs publish a change.
  QObject::connect(&manager_, &HelperManager::stateChanged, [&] { ++changes; });
  manager_.consume(
      QByteArray(R"({"ev":"status","folder":"/w/a","text":"t","code":"server_error","arg":"boom"})"));
  EXPECT_EQ(changes, 0);  // the line is not complete yet
  manager_.consume(QByteArray("\n"));
  EXPECT_EQ(changes, 1);
  // The server_error text is localised, and the arg "boom" follows the catalogue prefix.
  EXPECT_EQ(s(manager_.state().rootStatus.value(QStringLiteral("/w/a"))), "서버 오류: boom");
  // Garbage, an array and an unknown event are each complete lines, yet none of them emits
  // stateChanged.
  manager_.consume(QByteArray("garbage\n[]\n{\"ev\":\"unknown\"}\n"));
  EXPECT_EQ(changes, 1);
}

// openApiAccess runs the helper as a one-off with --server <typed address> --resolve (args.N lists
// one argument per line). The webUrl it prints replaces the address, and /api-access is appended.
// openWeb does the same with the saved server, here the default.
TEST_F(HelperManagerCommandsTest, WebAddressComesFromTheResolveRun) {
  fake_.script(
      QStringLiteral("resolve.out"),
      QStringLiteral(R"({"bridgeUrl":"wss://b.example/ws","webUrl":"https://web.example","discovered":true})"
                     "\n"));
  manager_.openApiAccess(QStringLiteral("http://typed.example:8080"));
  ASSERT_TRUE(waitFor([&] { return opened_.size() == 1; }));
  EXPECT_EQ(s(opened_.first()), "https://web.example/api-access");
  EXPECT_EQ(fake_.read(QStringLiteral("args.1")),
            QByteArray("--server\nhttp://typed.example:8080\n--resolve\n"));
  manager_.openWeb();
  ASSERT_TRUE(waitFor([&] { return opened_.size() == 2; }));
  EXPECT_EQ(s(opened_.last()), "https://web.example");
  EXPECT_EQ(fake_.read(QStringLiteral("args.2")),
            QByteArray("--server\nhttp://localhost:52416\n--resolve\n"));
  // The resolve runs leave no long-running helper behind.
  EXPECT_FALSE(manager_.isHelperRunning());
}

TEST_F(HelperManagerCommandsTest, WebAddressFallsBackToTheServerAddress) {
  // No helper exists at this path, so the resolve cannot run.
  setEnvironment(QStringLiteral("SKW_COMPANION_HELPER"), fake_.dir() + QStringLiteral("/absent"));
  manager_.openApiAccess(QStringLiteral("http://typed.example:8080"));
  ASSERT_TRUE(waitFor([&] { return opened_.size() == 1; }));
  // The typed address itself is used, with /api-access appended.
  EXPECT_EQ(s(opened_.first()), "http://typed.example:8080/api-access");
  manager_.openWeb();
  ASSERT_TRUE(waitFor([&] { return opened_.size() == 2; }));
  EXPECT_EQ(s(opened_.last()), "http://localhost:52416");
  // A resolve run that prints nothing usable falls back as well.
  setEnvironment(QStringLiteral("SKW_COMPANION_HELPER"), fake_.path());
  manager_.openApiAccess(QStringLiteral("https://other.example"));
  ASSERT_TRUE(waitFor([&] { return opened_.size() == 3; }));
  EXPECT_EQ(s(opened_.last()), "https://other.example/api-access");
}

}  // namespace
}  // namespace skw::companion
