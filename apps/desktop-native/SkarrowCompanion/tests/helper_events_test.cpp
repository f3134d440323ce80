/*
 * Unit tests for the event layer alone, with no process or event loop. HelperEvents::parseLine
 * turns one line of helper output into an event name and a JSON object. HelperEvents::apply folds
 * that event into a HelperState, localising status text through Korean Texts, and returns a
 * Followup for events that need further action. StatusTable is checked alongside as the table from
 * status codes to text keys and auth closes. The fixture keeps one state across the calls in a
 * test, so each event sees what the earlier ones did.
 */
#include "apps/desktop-native/SkarrowCompanion/src/helper_events.h"
#include "apps/desktop-native/SkarrowCompanion/src/status_table.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

// Converts to std::string so that failed EXPECT_EQ checks print readable values.
std::string s(const QString& text) { return text.toStdString(); }

class HelperEventsTest : public ::testing::Test {
 protected:
  // Parses one raw line and applies it to the shared state_, returning the Followup. EXPECT_TRUE
  // flags a line that does not parse, so only well-formed event lines belong here.
  HelperEvents::Followup apply(const char* line) {
    const auto event = HelperEvents::parseLine(QByteArray(line));
    EXPECT_TRUE(event.has_value()) << line;
    return HelperEvents::apply(state_, event->name, event->object, texts_);
  }
  // Korean catalogue, so the expected strings in these tests are its Korean entries.
  Texts texts_{Texts::Language::Korean};
  // Carried across apply calls within one test; each TEST_F gets a fresh fixture and so a fresh
  // state.
  HelperState state_;
};

// Each of the eighteen codes must map to its key. isAuthClose must be true exactly for the seven
// whose key starts with "status.auth.".
TEST_F(HelperEventsTest, StatusTableMapsAllEighteenCodes) {
  const std::pair<const char*, const char*> rows[] = {
      {"connecting", "status.connecting"},
      {"connected", "status.connected"},
      {"server_error", "status.serverError"},
      {"reconnecting", "status.reconnecting"},
      {"closed", "status.closed"},
      {"idle", "status.idle"},
      {"api_key_required", "status.apiKeyRequired"},
      {"folder_open_failed", "status.folderOpenFailed"},
      {"instance_conflict", "status.instance_conflict"},
      {"api_key_revoked", "status.auth.apiKeyRevoked"},
      {"api_key_invalid", "status.auth.apiKeyInvalid"},
      {"api_key_expired", "status.auth.apiKeyExpired"},
      {"api_key_inactive", "status.auth.apiKeyInactive"},
      {"account_disabled", "status.auth.accountDisabled"},
      {"account_deleted", "status.auth.accountDeleted"},
      {"bridge_scope_required", "status.auth.scopeRequired"},
      {"device_conflict", "status.deviceConflict"},
      {"instance_lock_failed", "status.instance_lock_failed"},
  };
  for (const auto& [code, key] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(s(StatusTable::keyFor(QString::fromLatin1(code))), key);
    EXPECT_EQ(StatusTable::isAuthClose(QString::fromLatin1(code)),
              std::string(key).starts_with("status.auth."));
  }
  // Lookup is case-sensitive: "Connected" has no key and gives an empty string.
  EXPECT_EQ(s(StatusTable::keyFor(QStringLiteral("Connected"))), "");
  // device_conflict is not an auth close, because its key lies outside "status.auth.".
  EXPECT_FALSE(StatusTable::isAuthClose(QStringLiteral("device_conflict")));
}

// A folder status goes into rootStatus under that folder, never into the global statusText.
TEST_F(HelperEventsTest, FolderStatusIsLocalisedAndTracksAuthCloses) {
  apply(R"({"ev":"status","folder":"/w/a","text":"연결됨: a","code":"connected","arg":"a"})");
  EXPECT_EQ(s(state_.rootStatus.value(QStringLiteral("/w/a"))), "연결됨: a");
  EXPECT_TRUE(state_.authClosedFolders.isEmpty());

  // For a known code the helper's own text ("x") is ignored and the localised text is shown
  // instead; an auth code also marks the folder as auth-closed.
  apply(R"({"ev":"status","folder":"/w/a","text":"x","code":"api_key_revoked"})");
  EXPECT_EQ(s(state_.rootStatus.value(QStringLiteral("/w/a"))),
            "API key 가 폐기되었습니다 — 새 키를 발급해 설정에 넣으세요");
  EXPECT_TRUE(state_.authClosedFolders.contains(QStringLiteral("/w/a")));

  // A later non-auth status for the same folder removes the auth-closed mark. statusText stays
  // empty because every event here named a folder.
  apply(R"({"ev":"status","folder":"/w/a","text":"연결 중…","code":"connecting"})");
  EXPECT_EQ(s(state_.rootStatus.value(QStringLiteral("/w/a"))), "연결 중…");
  EXPECT_FALSE(state_.authClosedFolders.contains(QStringLiteral("/w/a")));
  EXPECT_TRUE(state_.statusText.isEmpty());
}

// For an unknown code the helper's own text is shown unchanged, both without a folder (statusText)
// and with one (rootStatus).
TEST_F(HelperEventsTest, UnknownCodeShowsTheHelpersOwnText) {
  apply(R"({"ev":"status","text":"새로운 상태","code":"brand_new"})");
  EXPECT_EQ(s(state_.statusText), "새로운 상태");
  apply(R"({"ev":"status","folder":"/w/b","text":"폴더 상태","code":"other"})");
  EXPECT_EQ(s(state_.rootStatus.value(QStringLiteral("/w/b"))), "폴더 상태");
}

// A folderless idle status resets all per-folder state: the connected list, the folder texts and
// the auth-closed marks, even those set by the two earlier events.
TEST_F(HelperEventsTest, GlobalIdleEmptiesTheFolders) {
  apply(R"({"ev":"connected","folder":"/w/a"})");
  apply(R"({"ev":"status","folder":"/w/a","text":"x","code":"api_key_invalid"})");
  apply(R"({"ev":"status","text":"미연결","code":"idle"})");
  EXPECT_EQ(s(state_.statusText), "미연결");
  EXPECT_TRUE(state_.connectedFolders.isEmpty());
  EXPECT_TRUE(state_.rootStatus.isEmpty());
  EXPECT_TRUE(state_.authClosedFolders.isEmpty());
}

// For instance_conflict, an arg inside an .app bundle is cut to the bundle path; any other path is
// shown whole. In both cases ": " and that path are appended to the text, and instanceBlocked is
// set.
TEST_F(HelperEventsTest, InstanceConflictNamesTheOtherBundleAndBlocks) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Skarrow Companion.app/Contents/MacOS/skw-helper",
       "/Applications/Skarrow Companion.app"},
      {"/opt/skarrow/bin/skw-helper", "/opt/skarrow/bin/skw-helper"},
  };
  for (const auto& [arg, shown] : cases) {
    SCOPED_TRACE(arg);
    // Reset so that each case starts unblocked with empty text.
    state_ = {};
    const QJsonObject event{
        {QStringLiteral("text"), QStringLiteral("다른 Skarrow Companion 이 이미 실행 중입니다")},
        {QStringLiteral("code"), QStringLiteral("instance_conflict")},
        {QStringLiteral("arg"), QString::fromUtf8(arg)}};
    // Calls apply directly with a built object, bypassing parseLine.
    HelperEvents::apply(state_, QStringLiteral("status"), event, texts_);
    EXPECT_TRUE(state_.instanceBlocked);
    EXPECT_EQ(s(state_.statusText), std::string("다른 Skarrow Companion 이 이미 실행 중입니다: ") + shown);
  }
  state_ = {};
  // instance_lock_failed also blocks, but it has no arg, so only the text is shown.
  apply(
      R"({"ev":"status","text":"앱 데이터 폴더를 잠그지 못해 연결하지 않았습니다","code":"instance_lock_failed"})");
  EXPECT_TRUE(state_.instanceBlocked);
  EXPECT_EQ(s(state_.statusText), "앱 데이터 폴더를 잠그지 못해 연결하지 않았습니다");
}

// connected appends a folder only if it is not listed yet, so the order stays first-connect order.
// disconnected removes the folder. A connected event without a folder changes nothing.
TEST_F(HelperEventsTest, FolderListEventsKeepOrderWithoutDuplicates) {
  apply(R"({"ev":"connected","folder":"/w/a"})");
  apply(R"({"ev":"connected","folder":"/w/b"})");
  apply(R"({"ev":"connected","folder":"/w/a"})");
  EXPECT_EQ(state_.connectedFolders, (QStringList{QStringLiteral("/w/a"), QStringLiteral("/w/b")}));
  apply(R"({"ev":"disconnected","folder":"/w/a"})");
  EXPECT_EQ(state_.connectedFolders, QStringList{QStringLiteral("/w/b")});
  apply(R"({"ev":"connected"})");
  EXPECT_EQ(state_.connectedFolders, QStringList{QStringLiteral("/w/b")});
}

// Values are checked by type. A string count "7" leaves the earlier 3 in place. A missing user, or
// the string "true", leaves browserUserControl false.
TEST_F(HelperEventsTest, CountersFlagsAndEndpoints) {
  apply(R"({"ev":"autoApprove","count":3})");
  EXPECT_EQ(state_.autoApproveCount, 3);
  apply(R"({"ev":"autoApprove","count":"7"})");
  EXPECT_EQ(state_.autoApproveCount, 3);
  apply(R"({"ev":"browserControl","user":true})");
  EXPECT_TRUE(state_.browserUserControl);
  apply(R"({"ev":"browserControl"})");
  EXPECT_FALSE(state_.browserUserControl);
  apply(R"({"ev":"browserControl","user":"true"})");
  EXPECT_FALSE(state_.browserUserControl);
  apply(
      R"({"ev":"endpoints","bridgeUrl":"wss://s.example/ws","webUrl":"https://web.example","discovered":true})");
  EXPECT_EQ(s(state_.resolvedWebUrl), "https://web.example");
  // Snapshot taken so the next two events can be shown to change nothing: browserStopped and
  // unknown event names leave the state as it was.
  const HelperState before = state_;
  apply(R"({"ev":"browserStopped"})");
  apply(R"({"ev":"somethingElse","folder":"/w/z"})");
  EXPECT_EQ(state_, before);
}

// A confirm Followup carries the id, command, optional taskId, folder and sandbox flag from the
// event.
TEST_F(HelperEventsTest, FollowupsCarryTheirMembers) {
  auto confirm = apply(
      R"({"ev":"confirm","id":12,"command":"npm test","taskId":"t-1","base":"/w/a/src","folder":"/w/a","sandbox":true})");
  ASSERT_EQ(confirm.kind, HelperEvents::Followup::Kind::Confirm);
  EXPECT_EQ(confirm.confirm.id, 12);
  EXPECT_EQ(s(confirm.confirm.command), "npm test");
  EXPECT_EQ(s(confirm.confirm.taskId.value_or(QStringLiteral("-"))), "t-1");
  EXPECT_EQ(s(confirm.confirm.folder), "/w/a");
  EXPECT_TRUE(confirm.confirm.sandbox);

  auto noTask = apply(
      R"({"ev":"confirm","id":3,"command":"ls","taskId":null,"base":"/w","folder":"/w","sandbox":false})");
  ASSERT_EQ(noTask.kind, HelperEvents::Followup::Kind::Confirm);
  EXPECT_FALSE(noTask.confirm.taskId.has_value());

  // A fractional, negative, string or missing id each give Kind::None, so no prompt comes from
  // them.
  for (const char* bad :
       {R"({"ev":"confirm","id":3.5,"command":"ls"})", R"({"ev":"confirm","id":-1,"command":"ls"})",
        R"({"ev":"confirm","id":"3","command":"ls"})", R"({"ev":"confirm","command":"ls"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(apply(bad).kind, HelperEvents::Followup::Kind::None);
  }

  // A taskEnd with a null taskId still gives a TaskEnd Followup, with an empty taskId.
  auto end = apply(R"({"ev":"taskEnd","taskId":null,"folder":"/w/a"})");
  EXPECT_EQ(end.kind, HelperEvents::Followup::Kind::TaskEnd);
  EXPECT_FALSE(end.taskId.has_value());

  auto pending = apply(R"({"ev":"approvalPending","taskId":"t-2","toolName":"write_file","folder":"/w/a"})");
  EXPECT_EQ(pending.kind, HelperEvents::Followup::Kind::ApprovalPending);
  EXPECT_EQ(s(pending.toolName), "write_file");
  // A numeric taskId drops the approvalPending Followup entirely.
  EXPECT_EQ(apply(R"({"ev":"approvalPending","taskId":5,"toolName":"x"})").kind,
            HelperEvents::Followup::Kind::None);
}

// parseLine accepts only a single JSON object with a string "ev". Empty input, non-JSON, arrays,
// bare strings, a numeric ev, a different key and trailing content (a second object or "x") are
// all rejected.
TEST(HelperEventLinesTest, MalformedLinesAreDropped) {
  const char* const bad[] = {"",
                             "not json",
                             "[1,2]",
                             R"({"ev":5})",
                             R"({"event":"status"})",
                             R"({"ev":"status"} {"ev":"status"})",
                             R"({"ev":"status"}x)",
                             "\"status\""};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(HelperEvents::parseLine(QByteArray(line)).has_value());
  }
  // Escapes are decoded: the \" and \n in the folder value become a real quote and a real newline.
  const auto good = HelperEvents::parseLine(QByteArray(R"({"ev":"connected","folder":"/w/\"q\"\n"})"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(s(good->name), "connected");
  EXPECT_EQ(s(good->object.value(QStringLiteral("folder")).toString()), "/w/\"q\"\n");
}

}  // namespace
}  // namespace skw::companion
