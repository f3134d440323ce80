/*
 * Checks the exact text of every event builder. Members come in a fixed order, arg and taskId are
 * handled when optional, and folder and command texts are escaped as JSON strings.
 */
#include "skw-helper/src/events.h"

#include <gtest/gtest.h>

namespace skw::helper::events {
namespace {

TEST(Events, MembersInTheirFixedOrder) {
  // An arg member appears whenever one is given, even an empty one, and is left out otherwise. A
  // missing taskId is written as null. resolve_line has no "ev" member. An id of 2^64-1 is written
  // as a plain integer.
  struct Case {
    std::string built;
    std::string expected;
  } cases[] = {
      {global_status(kIdleText, kIdleCode), R"({"ev":"status","text":"미연결","code":"idle"})"},
      {global_status(kInstanceConflictText, kInstanceConflictCode, "/Applications/S.app/skw-helper"),
       R"({"ev":"status","text":"다른 Skarrow Companion 이 이미 실행 중입니다","code":"instance_conflict","arg":"/Applications/S.app/skw-helper"})"},
      {global_status(kInstanceConflictText, kInstanceConflictCode, ""),
       R"({"ev":"status","text":"다른 Skarrow Companion 이 이미 실행 중입니다","code":"instance_conflict","arg":""})"},
      {folder_status("/p", "연결됨: p", "connected", "p"),
       R"({"ev":"status","folder":"/p","text":"연결됨: p","code":"connected","arg":"p"})"},
      {folder_status("/p", "종료", "closed"),
       R"({"ev":"status","folder":"/p","text":"종료","code":"closed"})"},
      {endpoints("http://h:1", "http://h:2", true),
       R"({"ev":"endpoints","bridgeUrl":"http://h:1","webUrl":"http://h:2","discovered":true})"},
      {resolve_line("http://h", "http://h", false),
       R"({"bridgeUrl":"http://h","webUrl":"http://h","discovered":false})"},
      {connected("/p"), R"({"ev":"connected","folder":"/p"})"},
      {disconnected("/p"), R"({"ev":"disconnected","folder":"/p"})"},
      {auto_approve(0), R"({"ev":"autoApprove","count":0})"},
      {auto_approve(12), R"({"ev":"autoApprove","count":12})"},
      {approval_pending("t1", "Bash", "/p"),
       R"({"ev":"approvalPending","taskId":"t1","toolName":"Bash","folder":"/p"})"},
      {confirm(7, "ls -la", "t1", "/p/sub", "/p", true),
       R"({"ev":"confirm","id":7,"command":"ls -la","taskId":"t1","base":"/p/sub","folder":"/p","sandbox":true})"},
      {confirm(18446744073709551615ull, "x", std::nullopt, "/p", "/p", false),
       R"({"ev":"confirm","id":18446744073709551615,"command":"x","taskId":null,"base":"/p","folder":"/p","sandbox":false})"},
      {task_end("t1", "/p"), R"({"ev":"taskEnd","taskId":"t1","folder":"/p"})"},
      {task_end(std::nullopt, "/p"), R"({"ev":"taskEnd","taskId":null,"folder":"/p"})"},
      {browser_control(true), R"({"ev":"browserControl","user":true})"},
      {browser_control(false), R"({"ev":"browserControl","user":false})"},
      {browser_stopped(), R"({"ev":"browserStopped"})"},
  };
  // Compared as whole strings, so any reordering or extra whitespace fails.
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(Events, TextsAreEscapedInEveryFolderEvent) {
  // quote, backslash, line feed, other control characters, "/" and non-ASCII as they are,
  // invalid UTF-8 replaced
  const std::string folder = "/a \"b\"\\c\nd\te\x01\x1f\x7f/\xED\x95\x9C\xF0\x9F\x98\x80\xFF";
  const std::string quoted = R"("/a \"b\"\\c\nd\te\u0001\u001f)"
                             "\x7f/\xED\x95\x9C\xF0\x9F\x98\x80\xEF\xBF\xBD\"";
  EXPECT_EQ(connected(folder), R"({"ev":"connected","folder":)" + quoted + "}");
  EXPECT_EQ(disconnected(folder), R"({"ev":"disconnected","folder":)" + quoted + "}");
  EXPECT_EQ(folder_status(folder, "종료", "closed"),
            R"({"ev":"status","folder":)" + quoted + R"(,"text":"종료","code":"closed"})");
  EXPECT_EQ(task_end(std::nullopt, folder), R"({"ev":"taskEnd","taskId":null,"folder":)" + quoted + "}");
  EXPECT_EQ(approval_pending("t", "x", folder),
            R"({"ev":"approvalPending","taskId":"t","toolName":"x","folder":)" + quoted + "}");
  // Backspace, form feed and carriage return in the command use their short escapes \b, \f and \r.
  EXPECT_EQ(confirm(1, "echo \"\b\f\r\"", std::nullopt, folder, folder, true),
            R"({"ev":"confirm","id":1,"command":"echo \"\b\f\r\"","taskId":null,"base":)" + quoted +
                R"(,"folder":)" + quoted + R"(,"sandbox":true})");
}

}  // namespace
}  // namespace skw::helper::events
