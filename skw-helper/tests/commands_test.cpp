/*
 * Table tests for parse_command. Each line is parsed and compared with an optional Command, and
 * nullopt means the line is ignored. The PrintTo overloads sit in namespace cmd, so gtest finds
 * them by argument-dependent lookup and prints readable alternatives when a case fails.
 */
#include "skw-helper/src/commands.h"

#include <gtest/gtest.h>

#include <ostream>

namespace skw::helper {

namespace cmd {
// Readable failure messages for the tables below.
void PrintTo(const Auth& v, std::ostream* os) { *os << "auth " << v.api_key; }
void PrintTo(const Connect& v, std::ostream* os) { *os << "connect " << v.folder; }
// A Disconnect without a folder prints as "<all>".
void PrintTo(const Disconnect& v, std::ostream* os) { *os << "disconnect " << v.folder.value_or("<all>"); }
void PrintTo(const Confirm& v, std::ostream* os) {
  *os << "confirm " << v.id << " " << static_cast<int>(v.answer);
}
void PrintTo(const ClearAutoApprove&, std::ostream* os) { *os << "clearAutoApprove"; }
void PrintTo(const BrowserControl& v, std::ostream* os) { *os << "browserControl " << v.user; }
void PrintTo(const BrowserStop&, std::ostream* os) { *os << "browserStop"; }
void PrintTo(const Quit&, std::ostream* os) { *os << "quit"; }
}  // namespace cmd

namespace {

using A = ApprovalAnswer;

struct Case {
  const char* line;
  std::optional<Command> expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Labels each failure with its input line.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_command(c.line), c.expected);
  }
}

TEST(Commands, EveryKnownCommand) {
  check({
      {R"({"cmd":"auth","apiKey":"sk-1"})", cmd::Auth{"sk-1"}},
      {R"({"cmd":"connect","folder":"/Users/me/p"})", cmd::Connect{"/Users/me/p"}},
      {R"({"cmd":"connect","folder":""})", cmd::Connect{""}},
      {R"({"cmd":"disconnect","folder":"/a"})", cmd::Disconnect{"/a"}},
      {R"({"cmd":"disconnect"})", cmd::Disconnect{}},
      {R"({"cmd":"disconnect","folder":5})", cmd::Disconnect{}},
      {R"({"cmd":"disconnect","folder":null})", cmd::Disconnect{}},
      {R"({"cmd":"clearAutoApprove"})", cmd::ClearAutoApprove{}},
      {R"({"cmd":"browserControl","user":true})", cmd::BrowserControl{true}},
      {R"({"cmd":"browserStop"})", cmd::BrowserStop{}},
      {R"({"cmd":"quit"})", cmd::Quit{}},
      {R"(  {"extra":[1,2],"cmd":"quit"}  )", cmd::Quit{}},
      {"{\"cmd\":\"connect\",\"folder\":\"/a\\nb\\u00e9\"}", cmd::Connect{"/a\nb\xC3\xA9"}},
  });
}

TEST(Commands, MalformedLinesAndUnknownCommandsAreIgnored) {
  // A line is ignored unless it is exactly one JSON object with a string "cmd" naming a known
  // command in exact case. Trailing text or a second object after the first also gets the line
  // ignored.
  check({
      {"", std::nullopt},
      {"quit", std::nullopt},
      {R"("quit")", std::nullopt},
      {R"([{"cmd":"quit"}])", std::nullopt},
      {R"({"cmd":"quit"}{"cmd":"quit"})", std::nullopt},
      {R"({"cmd":"quit"} x)", std::nullopt},
      {R"({"cmd":"quit")", std::nullopt},
      {R"({"cmd":"Quit"})", std::nullopt},
      {R"({"cmd":"exit"})", std::nullopt},
      {R"({"cmd":1})", std::nullopt},
      {R"({"cmd":null})", std::nullopt},
      {R"({"command":"quit"})", std::nullopt},
  });
}

TEST(Commands, RequiredMembersMustHaveTheirType) {
  // auth needs a non-empty string apiKey. connect needs a string folder, though it may be empty.
  // browserControl never fails: user counts only when it is the boolean true, and anything else,
  // or nothing, is false.
  check({
      {R"({"cmd":"auth","apiKey":""})", std::nullopt},
      {R"({"cmd":"auth"})", std::nullopt},
      {R"({"cmd":"auth","apiKey":42})", std::nullopt},
      {R"({"cmd":"connect"})", std::nullopt},
      {R"({"cmd":"connect","folder":null})", std::nullopt},
      {R"({"cmd":"connect","folder":["/a"]})", std::nullopt},
      {R"({"cmd":"browserControl","user":"true"})", cmd::BrowserControl{false}},
      {R"({"cmd":"browserControl","user":1})", cmd::BrowserControl{false}},
      {R"({"cmd":"browserControl"})", cmd::BrowserControl{false}},
      {R"({"cmd":"browserControl","user":false})", cmd::BrowserControl{false}},
  });
}

TEST(Commands, ConfirmIdsAndAnswers) {
  // "yes" maps to once and "all" to task. Every other result, including wrong case, a non-string
  // or none, maps to deny. Ids must be non-negative integers up to 2^64-1. A floating-point id is
  // taken only when it is integral and below 2^53, which is why 9007199254740992.0 is rejected.
  // Fractions, negatives, 1e300, strings, null and a missing id are rejected.
  check({
      {R"({"cmd":"confirm","id":3,"result":"yes"})", cmd::Confirm{3, A::kOnce}},
      {R"({"cmd":"confirm","id":3,"result":"all"})", cmd::Confirm{3, A::kTask}},
      {R"({"cmd":"confirm","id":3,"result":"no"})", cmd::Confirm{3, A::kDeny}},
      {R"({"cmd":"confirm","id":3,"result":"YES"})", cmd::Confirm{3, A::kDeny}},
      {R"({"cmd":"confirm","id":3,"result":true})", cmd::Confirm{3, A::kDeny}},
      {R"({"cmd":"confirm","id":3})", cmd::Confirm{3, A::kDeny}},
      {R"({"cmd":"confirm","id":0,"result":"yes"})", cmd::Confirm{0, A::kOnce}},
      {R"({"cmd":"confirm","id":3.0,"result":"yes"})", cmd::Confirm{3, A::kOnce}},
      {R"({"cmd":"confirm","id":3e0,"result":"yes"})", cmd::Confirm{3, A::kOnce}},
      {R"({"cmd":"confirm","id":9007199254740992.0,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":18446744073709551615,"result":"yes"})",
       cmd::Confirm{18446744073709551615ull, A::kOnce}},
      {R"({"cmd":"confirm","id":18446744073709551616,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":3.5,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":-1,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":-1.0,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":1e300,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":"3","result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","id":null,"result":"yes"})", std::nullopt},
      {R"({"cmd":"confirm","result":"yes"})", std::nullopt},
  });
}

// The largest floating-point id must be read exactly: an id one below it would answer another
// approval.
TEST(Commands, FloatingPointIdAtTheLimitIsExact) {
  // 9007199254740991 is 2^53-1, and it must come out exactly even when written with a shifted
  // exponent, as in 90071992547409.91e2.
  check({
      {R"({"cmd":"confirm","id":9007199254740991.0,"result":"yes"})",
       cmd::Confirm{9007199254740991ull, A::kOnce}},
      {R"({"cmd":"confirm","id":9007199254740990.0,"result":"yes"})",
       cmd::Confirm{9007199254740990ull, A::kOnce}},
      {R"({"cmd":"confirm","id":90071992547409.91e2,"result":"yes"})",
       cmd::Confirm{9007199254740991ull, A::kOnce}},
  });
}

}  // namespace
}  // namespace skw::helper
