/*
 * Checks how BridgeMsg::from_json reads a bridge request and how BridgeResult::to_json writes a
 * reply. Requests go through parse, which reads JSON text and feeds from_json. describe then
 * flattens every field that differs from its empty state into one line, so most tests are tables
 * of input text and expected line run by run_cases. The request rules covered are exact kind
 * matching, JavaScript-style falsy handling, the bad_field refusal and which member is read first,
 * the paths cap, and members copied untouched. Reply tests compare the sorted JSON text and also
 * check that to_json already yields its keys in ascending byte order.
 */
#include "skw-bridge-core/src/msg.h"

#include "skw-platform/src/json.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace skw {
namespace {

// Prints the shortest text that reads back as the same double, so 10.0 prints 10 and 2.5 prints
// 2.5; infinities, as from 1e400, print as inf or -inf.
std::string number_text(double d) {
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Appends a name="text" piece only when the optional holds a value; an empty string still prints,
// as reqId="" shows below.
void add_text(std::string& out, std::string_view name, const std::optional<std::string>& text) {
  if (text) out += " " + std::string(name) + "=" + json::quote(*text);
}

// Raw JSON members print with write_ordered, and the actions case below shows an object's own
// member order kept ({"z":1,"a":false}), unlike kindText where members come out sorted.
void add_value(std::string& out, std::string_view name, const std::optional<boost::json::value>& value) {
  if (value) out += " " + std::string(name) + "=" + json::write_ordered(*value);
}

// Every field that differs from its empty state, in declaration order.
std::string describe(const BridgeMsg& m) {
  std::string out;
  if (m.expires_at) out += " expiresAt=" + number_text(*m.expires_at);
  if (m.max_results) out += " maxResults=" + number_text(*m.max_results);
  // kindText, opText and kind are written whether set or not, so a message with nothing in it
  // still describes as kEmpty.
  out += " kindText=" + json::quote(m.kind_text);
  out += " opText=" + json::quote(m.op_text);
  if (!m.pattern.empty()) out += " pattern=" + json::quote(m.pattern);
  if (!m.paths.empty()) {
    out += " paths=[";
    for (std::size_t i = 0; i < m.paths.size(); ++i) {
      if (i) out += ",";
      // An entry with no value, whether falsy or refused, prints as - so its slot stays visible:
      // ["a","",null] gives ["a",-,-].
      out += m.paths[i] ? json::quote(*m.paths[i]) : "-";
    }
    out += "]";
  }
  add_text(out, "path", m.path);
  add_text(out, "folder", m.folder);
  add_text(out, "contentB64", m.content_b64);
  add_text(out, "taskId", m.task_id);
  add_text(out, "reqId", m.req_id);
  add_text(out, "command", m.command);
  add_text(out, "op", m.op);
  add_text(out, "glob", m.glob);
  add_value(out, "actions", m.actions);
  add_value(out, "sitePolicy", m.site_policy);
  add_value(out, "approvedHosts", m.approved_hosts);
  add_value(out, "approvedUploads", m.approved_uploads);
  // Only the name of the refused member is shown, as bad=path; its value is not kept in the
  // description.
  if (m.bad_field) out += " bad=" + std::string(*m.bad_field);
  if (m.ignore_case) out += " ignoreCase";
  out += " kind=" + std::string(kind_name(m.kind));
  // Drops the leading space of the first piece; the kindText piece is always present, so out is
  // never empty and substr(1) is in range.
  return out.substr(1);
}

// Text that is not JSON fails the test here, yet from_json still runs on a null value so the case
// also reports its description.
BridgeMsg parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return BridgeMsg::from_json(value ? *value : boost::json::value());
}

struct ParseCase {
  std::string_view input;
  std::string_view expected;
};

// SCOPED_TRACE tags each failure with its input text, since many cases share one test.
void run_cases(std::initializer_list<ParseCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(parse(c.input)), c.expected);
  }
}

// What a request with no recognised members describes as: kind and op texts read undefined and the
// kind is unsupported.
constexpr std::string_view kEmpty = R"(kindText="undefined" opText="undefined" kind=unsupported)";

// Arrays, strings, null and numbers at the top level read as an empty object, with no bad field.
TEST(BridgeMsg, EmptyAndNonObjectRequestsHaveNoMembers) {
  run_cases({
      {"{}", kEmpty},
      {"[1,2]", kEmpty},
      {R"("exec")", kEmpty},
      {"null", kEmpty},
      {"7", kEmpty},
  });
}

// Each text maps to its kind, kind_text keeps the text, and kind_name turns the kind back into the
// same text, so the mapping is checked both ways.
TEST(BridgeMsg, EveryKindIsSelectedByItsExactText) {
  const std::pair<std::string_view, BridgeKind> kinds[] = {
      {"exec", BridgeKind::Exec},        {"read", BridgeKind::Read},
      {"write", BridgeKind::Write},      {"list", BridgeKind::List},
      {"listAll", BridgeKind::ListAll},  {"delete", BridgeKind::Delete},
      {"task_end", BridgeKind::TaskEnd}, {"worktree", BridgeKind::Worktree},
      {"folders", BridgeKind::Folders},  {"lsp_diagnostics", BridgeKind::LspDiagnostics},
      {"code_nav", BridgeKind::CodeNav}, {"test_runner", BridgeKind::TestRunner},
      {"browser", BridgeKind::Browser},
  };
  for (const auto& [text, kind] : kinds) {
    SCOPED_TRACE(text);
    // from_json also takes a boost::json object directly, without going through text.
    auto msg = BridgeMsg::from_json(boost::json::object{{"kind", text}});
    EXPECT_EQ(msg.kind, kind);
    EXPECT_EQ(msg.kind_text, text);
    EXPECT_EQ(kind_name(kind), text);
  }
  // Unsupported has a name but no request text that selects it: the next test shows a request
  // saying "unsupported" still falls through to unsupported.
  EXPECT_EQ(kind_name(BridgeKind::Unsupported), "unsupported");
}

// Matching is exact, so case and a trailing space both miss. Non-string kinds keep a text form:
// literals and numbers as written, -0.0 as 0, and arrays and objects as JSON with object members
// sorted, so {"b":[],"a":"x"} reads {"a":"x","b":[]}.
TEST(BridgeMsg, KindTextOfUnsupportedKinds) {
  run_cases({
      {R"({"kind":"Exec"})", R"(kindText="Exec" opText="undefined" kind=unsupported)"},
      {R"({"kind":"listall"})", R"(kindText="listall" opText="undefined" kind=unsupported)"},
      {R"({"kind":"exec "})", R"(kindText="exec " opText="undefined" kind=unsupported)"},
      {R"({"kind":"unsupported"})", R"(kindText="unsupported" opText="undefined" kind=unsupported)"},
      {R"({"kind":null})", R"(kindText="null" opText="undefined" kind=unsupported)"},
      {R"({"kind":false})", R"(kindText="false" opText="undefined" kind=unsupported)"},
      {R"({"kind":0})", R"(kindText="0" opText="undefined" kind=unsupported)"},
      {R"({"kind":-0.0})", R"(kindText="0" opText="undefined" kind=unsupported)"},
      {R"({"kind":""})", R"(kindText="" opText="undefined" kind=unsupported)"},
      {R"({"kind":true})", R"(kindText="true" opText="undefined" kind=unsupported)"},
      {R"({"kind":5})", R"(kindText="5" opText="undefined" kind=unsupported)"},
      {R"({"kind":2.5})", R"(kindText="2.5" opText="undefined" kind=unsupported)"},
      {R"({"kind":[1]})", R"(kindText="[1]" opText="undefined" kind=unsupported)"},
      {R"({"kind":{"a":1}})", R"(kindText="{\"a\":1}" opText="undefined" kind=unsupported)"},
      {R"({"kind":{"b":[],"a":"x"}})",
       R"(kindText="{\"a\":\"x\",\"b\":[]}" opText="undefined" kind=unsupported)"},
  });
}

// Each plain text member keeps three rules: null, false, 0, 0.0 and "" leave it absent; a string
// is kept as is, inner space included; any other value, even -1 or an empty array, is refused and
// names the member in bad=.
TEST(BridgeMsg, PlainTextMembersTreatFalsyValuesAsAbsent) {
  const std::pair<std::string_view, std::string_view> members[] = {
      {"path", "path"},       {"folder", "folder"}, {"contentB64", "contentB64"},
      {"command", "command"}, {"taskId", "taskId"}, {"glob", "glob"},
  };
  for (const auto& [member, shown] : members) {
    SCOPED_TRACE(member);
    for (std::string_view falsy : {"null", "false", "0", "0.0", R"("")"}) {
      SCOPED_TRACE(falsy);
      auto msg = parse("{\"" + std::string(member) + "\":" + std::string(falsy) + "}");
      EXPECT_EQ(describe(msg), kEmpty);
    }
    // The kept string is printed quoted, with its space intact.
    auto msg = parse("{\"" + std::string(member) + "\":\"a b\"}");
    EXPECT_EQ(describe(msg), "kindText=\"undefined\" opText=\"undefined\" " + std::string(shown) +
                                 "=\"a b\" kind=unsupported");
    for (std::string_view truthy : {"true", "5", "-1", "0.5", "[]", "{}", R"(["a"])"}) {
      SCOPED_TRACE(truthy);
      auto bad = parse("{\"" + std::string(member) + "\":" + std::string(truthy) + "}");
      EXPECT_EQ(describe(bad), "kindText=\"undefined\" opText=\"undefined\" bad=" + std::string(shown) +
                                   " kind=unsupported");
    }
  }
}

// An empty path counts as absent without refusal, while a number is refused and the kind is still
// read.
TEST(BridgeMsg, ReadRequestsFromTheEdgeList) {
  run_cases({
      {R"({"kind":"read","path":""})", R"(kindText="read" opText="undefined" kind=read)"},
      {R"({"kind":"read","path":5})", R"(kindText="read" opText="undefined" bad=path kind=read)"},
      {R"({"kind":"read","path":"src/a.ts","folder":"pkg"})",
       R"(kindText="read" opText="undefined" path="src/a.ts" folder="pkg" kind=read)"},
      {R"({"kind":"write","path":"a","contentB64":"aGk="})",
       R"(kindText="write" opText="undefined" path="a" contentB64="aGk=" kind=write)"},
  });
}

// Each input lists the later-read member first, so the name shown proves the reading order is
// path, folder, contentB64, command, op, taskId, pattern, glob, maxResults, paths, not the order
// in the text. A refused op still sets opText to the falsy text of its JSON type: true gives false
// and 1 gives 0. A refused paths entry still leaves its slot, as paths=[-].
TEST(BridgeMsg, TheFirstRefusedMemberInReadingOrderIsNamed) {
  run_cases({
      {R"({"command":5,"path":5})", R"(kindText="undefined" opText="undefined" bad=path kind=unsupported)"},
      {R"({"contentB64":[],"folder":{}})",
       R"(kindText="undefined" opText="undefined" bad=folder kind=unsupported)"},
      {R"({"command":[],"contentB64":{}})",
       R"(kindText="undefined" opText="undefined" bad=contentB64 kind=unsupported)"},
      {R"({"op":true,"command":1})", R"(kindText="undefined" opText="false" bad=command kind=unsupported)"},
      {R"({"taskId":1,"op":1})", R"(kindText="undefined" opText="0" bad=op kind=unsupported)"},
      {R"({"pattern":true,"taskId":1})",
       R"(kindText="undefined" opText="undefined" bad=taskId kind=unsupported)"},
      {R"({"glob":1,"pattern":true})",
       R"(kindText="undefined" opText="undefined" bad=pattern kind=unsupported)"},
      {R"({"maxResults":"10","glob":1})",
       R"(kindText="undefined" opText="undefined" bad=glob kind=unsupported)"},
      {R"({"paths":[1],"maxResults":true})",
       R"(kindText="undefined" opText="undefined" paths=[-] bad=maxResults kind=unsupported)"},
      // Members without refusals never set the bad field, whatever their type.
      {R"({"paths":"a","reqId":7,"expiresAt":"x","ignoreCase":[],"kind":{}})",
       R"(kindText="{}" opText="undefined" ignoreCase kind=unsupported)"},
  });
}

// Unlike the plain text members, pattern keeps 0 and false as the strings 0 and false; only "" and
// null leave it empty, and true, other numbers and arrays are refused.
TEST(BridgeMsg, PatternKeepsEveryTextAndFalsyValuesAsTheirStrings) {
  run_cases({
      {R"({"pattern":""})", kEmpty},
      {R"({"pattern":null})", kEmpty},
      {R"({"pattern":"a.*b"})", R"(kindText="undefined" opText="undefined" pattern="a.*b" kind=unsupported)"},
      {R"({"pattern":0})", R"(kindText="undefined" opText="undefined" pattern="0" kind=unsupported)"},
      {R"({"pattern":false})", R"(kindText="undefined" opText="undefined" pattern="false" kind=unsupported)"},
      {R"({"pattern":true})", R"(kindText="undefined" opText="undefined" bad=pattern kind=unsupported)"},
      {R"({"pattern":3})", R"(kindText="undefined" opText="undefined" bad=pattern kind=unsupported)"},
      {R"({"pattern":["x"]})", R"(kindText="undefined" opText="undefined" bad=pattern kind=unsupported)"},
  });
}

// Any nonzero number is kept as a double, negatives too; 1e400 overflows to infinity, and the
// largest 64-bit unsigned integer becomes the nearest double, 2^64, printed in full. Zero and
// other falsy values are absent, while non-empty strings, even "10", are refused.
TEST(BridgeMsg, MaxResultsTakesNonZeroNumbersAsFloats) {
  run_cases({
      {R"({"maxResults":0})", kEmpty},
      {R"({"maxResults":-0.0})", kEmpty},
      {R"({"maxResults":null})", kEmpty},
      {R"({"maxResults":false})", kEmpty},
      {R"({"maxResults":""})", kEmpty},
      {R"({"maxResults":10})", R"(maxResults=10 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"maxResults":2.5})", R"(maxResults=2.5 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"maxResults":-3})", R"(maxResults=-3 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"maxResults":1e400})",
       R"(maxResults=inf kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"maxResults":18446744073709551615})",
       R"(maxResults=18446744073709551616 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"maxResults":"10"})",
       R"(kindText="undefined" opText="undefined" bad=maxResults kind=unsupported)"},
      {R"({"maxResults":true})",
       R"(kindText="undefined" opText="undefined" bad=maxResults kind=unsupported)"},
      {R"({"maxResults":[5]})", R"(kindText="undefined" opText="undefined" bad=maxResults kind=unsupported)"},
      {R"({"maxResults":{}})", R"(kindText="undefined" opText="undefined" bad=maxResults kind=unsupported)"},
  });
}

// A paths value that is not an array is ignored without refusal. Inside the array, strings are
// kept, falsy entries leave empty slots, and any other entry leaves an empty slot and sets
// bad=paths while the rest of the array is still read.
TEST(BridgeMsg, PathsKeepsTheFirstSixtyEntries) {
  run_cases({
      {R"({"paths":"a"})", kEmpty},
      {R"({"paths":{"0":"a"}})", kEmpty},
      {R"({"paths":[]})", kEmpty},
      {R"({"paths":[1]})", R"(kindText="undefined" opText="undefined" paths=[-] bad=paths kind=unsupported)"},
      {R"({"paths":["a","",null,false,0,"b"]})",
       R"(kindText="undefined" opText="undefined" paths=["a",-,-,-,-,"b"] kind=unsupported)"},
      {R"({"paths":[[],"c",{}]})",
       R"(kindText="undefined" opText="undefined" paths=[-,"c",-] bad=paths kind=unsupported)"},
  });

  boost::json::array many;
  for (int i = 0; i < 61; ++i) many.emplace_back("p" + std::to_string(i));
  auto msg = BridgeMsg::from_json(boost::json::object{{"paths", many}});
  // 61 entries in, only p0 to p59 come out; ASSERT stops here so front and back are never read on
  // a short vector.
  ASSERT_EQ(msg.paths.size(), 60u);
  EXPECT_EQ(msg.paths.front(), "p0");
  EXPECT_EQ(msg.paths.back(), "p59");
  EXPECT_FALSE(msg.bad_field);

  // A refused value after the sixtieth entry is never looked at.
  many.back() = 5;
  // The changed entry is index 60, one past the cap.
  msg = BridgeMsg::from_json(boost::json::object{{"paths", many}});
  EXPECT_EQ(msg.paths.size(), 60u);
  EXPECT_FALSE(msg.bad_field);
  // Index 59 is the sixtieth entry, so a refusal there both empties the last slot and names paths.
  many[59] = 5;
  msg = BridgeMsg::from_json(boost::json::object{{"paths", many}});
  EXPECT_EQ(msg.paths.size(), 60u);
  EXPECT_FALSE(msg.paths.back());
  EXPECT_EQ(msg.bad_field, "paths");
}

// reqId takes any string, the empty one too, and drops other types silently; expiresAt takes any
// number, 0 included, and drops the rest; neither ever sets bad=.
TEST(BridgeMsg, RequestIdAndExpiryAreTakenOnlyWithTheirOwnType) {
  run_cases({
      {R"({"reqId":7})", kEmpty},
      {R"({"reqId":null})", kEmpty},
      {R"({"reqId":["r"]})", kEmpty},
      {R"({"reqId":""})", R"(kindText="undefined" opText="undefined" reqId="" kind=unsupported)"},
      {R"({"reqId":"r-1"})", R"(kindText="undefined" opText="undefined" reqId="r-1" kind=unsupported)"},
      {R"({"expiresAt":0})", R"(expiresAt=0 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"expiresAt":1700000000000.5})",
       R"(expiresAt=1700000000000.5 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"expiresAt":-1e3})",
       R"(expiresAt=-1000 kindText="undefined" opText="undefined" kind=unsupported)"},
      {R"({"expiresAt":"1700000000000"})", kEmpty},
      {R"({"expiresAt":true})", kEmpty},
      {R"({"expiresAt":null})", kEmpty},
  });
}

// A string op fills both opText and the op member. A falsy op gives only opText, as the text of
// that value: false, null, 0, or empty for "". A refused array leaves opText empty.
TEST(BridgeMsg, OpTextNamesAbsentAndFalsyOps) {
  run_cases({
      {R"({"op":"grep"})", R"(kindText="undefined" opText="grep" op="grep" kind=unsupported)"},
      {R"({"op":false})", R"(kindText="undefined" opText="false" kind=unsupported)"},
      {R"({"op":null})", R"(kindText="undefined" opText="null" kind=unsupported)"},
      {R"({"op":0})", R"(kindText="undefined" opText="0" kind=unsupported)"},
      {R"({"op":""})", R"(kindText="undefined" opText="" kind=unsupported)"},
      {R"({"op":[1]})", R"(kindText="undefined" opText="" bad=op kind=unsupported)"},
  });
}

// ignoreCase follows JavaScript truthiness: -0.5, the string "no" and empty arrays and objects
// count as true, while false, 0, null, "" and absence count as false.
TEST(BridgeMsg, IgnoreCaseIsJavaScriptTruthiness) {
  for (std::string_view truthy : {"true", "1", "-0.5", R"("no")", "[]", "{}"}) {
    SCOPED_TRACE(truthy);
    EXPECT_TRUE(parse("{\"ignoreCase\":" + std::string(truthy) + "}").ignore_case);
  }
  for (std::string_view falsy : {"false", "0", "null", R"("")"}) {
    SCOPED_TRACE(falsy);
    EXPECT_FALSE(parse("{\"ignoreCase\":" + std::string(falsy) + "}").ignore_case);
  }
  EXPECT_FALSE(parse("{}").ignore_case);
}

// actions, sitePolicy, approvedHosts and approvedUploads are stored as raw JSON whatever their
// type, null and 0 included, and are never refused.
TEST(BridgeMsg, BrowserMembersAreCopiedWhateverTheirType) {
  run_cases({
      {R"({"kind":"browser","taskId":"t1","actions":[{"type":"goto","url":"https://a.test"}],)"
       R"("sitePolicy":null,"approvedHosts":0,"approvedUploads":"x"})",
       R"(kindText="browser" opText="undefined" taskId="t1" actions=[{"type":"goto","url":"https://a.test"}] )"
       R"(sitePolicy=null approvedHosts=0 approvedUploads="x" kind=browser)"},
      {R"({"actions":{"z":1,"a":false}})",
       R"(kindText="undefined" opText="undefined" actions={"z":1,"a":false} kind=unsupported)"},
  });
}

// The text a falsy value of each JSON type would show: every number type gives 0, and a string
// gives the empty text.
TEST(BridgeMsg, JsFalsyText) {
  EXPECT_EQ(js_falsy_text(boost::json::kind::int64), "0");
  EXPECT_EQ(js_falsy_text(boost::json::kind::uint64), "0");
  EXPECT_EQ(js_falsy_text(boost::json::kind::double_), "0");
  EXPECT_EQ(js_falsy_text(boost::json::kind::bool_), "false");
  EXPECT_EQ(js_falsy_text(boost::json::kind::null), "null");
  EXPECT_EQ(js_falsy_text(boost::json::kind::string), "");
}

// The text as sent, and the members of `to_json` already in ascending byte order.
void expect_result(const BridgeResult& result, std::string_view expected) {
  // Checks both the sorted text and that to_json's own member order is already strictly ascending;
  // the empty starting key sorts below any real key, and strict order also rules out a key written
  // twice.
  auto object = result.to_json();
  EXPECT_EQ(json::write_sorted(object), expected);
  std::string_view previous;
  for (const auto& member : object) {
    EXPECT_LT(previous, std::string_view(member.key()));
    previous = member.key();
  }
}

// A failure adds error beside ok:false. Quotes, line feeds and control bytes such as \x01 are
// escaped JSON-style, while non-ASCII text is written unescaped.
TEST(BridgeResult, SuccessAndFailure) {
  expect_result(BridgeResult::success(), R"({"ok":true})");
  expect_result(BridgeResult::failure("m"), R"({"error":"m","ok":false})");
  expect_result(BridgeResult::failure("지원하지 않는 kind: \"x\"\n\x01"),
                "{\"error\":\"지원하지 않는 kind: \\\"x\\\"\\n\\u0001\",\"ok\":false}");
}

TEST(BridgeResult, MembersOfEveryKindInNameOrder) {
  BridgeResult exec;
  exec.stdout_text = "out";
  exec.stderr_text = "err";
  exec.exit_code = -1;
  exec.truncated = true;
  exec.timed_out = false;
  expect_result(
      exec, R"({"exitCode":-1,"ok":true,"stderr":"err","stdout":"out","timedOut":false,"truncated":true})");

  BridgeResult limits;
  // The most negative 32-bit exit code must print in full.
  limits.exit_code = std::numeric_limits<std::int32_t>::min();
  expect_result(limits, R"({"exitCode":-2147483648,"ok":true})");

  BridgeResult read;
  read.content = "a/b\tc";
  expect_result(read, R"({"content":"a/b\tc","ok":true})");

  BridgeResult list;
  list.entries = std::vector<std::string>{"b/", "a.txt"};
  // Array elements keep the order given; only object keys are sorted.
  list.truncated = false;
  expect_result(list, R"({"entries":["b/","a.txt"],"ok":true,"truncated":false})");

  BridgeResult empty_list;
  // An emplaced empty entries list still writes entries:[], so set-but-empty differs from unset,
  // and an unset truncated writes nothing.
  empty_list.entries.emplace();
  expect_result(empty_list, R"({"entries":[],"ok":true})");

  auto expired = BridgeResult::failure("만료");
  // rejected writes as the lowercase name of the Rejection value.
  expired.rejected = Rejection::Expired;
  expect_result(expired, R"({"error":"만료","ok":false,"rejected":"expired"})");
  auto duplicate = BridgeResult::failure("d");
  duplicate.rejected = Rejection::Duplicate;
  expect_result(duplicate, R"({"error":"d","ok":false,"rejected":"duplicate"})");

  BridgeResult worktree;
  worktree.worktree_rel = ".skarrow/worktrees/t1";
  worktree.branch = "skw-task/t1";
  worktree.kept = true;
  worktree.ignored_only = false;
  expect_result(
      worktree,
      R"({"branch":"skw-task/t1","ignoredOnly":false,"kept":true,"ok":true,"worktreeRel":".skarrow/worktrees/t1"})");

  BridgeResult browser;
  browser.stdout_text = R"({"ok":true})";
  browser.exit_code = 0;
  browser.user_control = true;
  // policy_block is built with reason before host but comes out sorted, and stdout stays a string
  // even when it holds JSON.
  browser.policy_block = boost::json::object{{"reason", "x"}, {"host", "a.test"}};
  expect_result(
      browser,
      R"({"exitCode":0,"ok":true,"policyBlock":{"host":"a.test","reason":"x"},"stdout":"{\"ok\":true}","userControl":true})");
}

// Each tool_output alternative becomes its own members: diagnostics plus serverKind, a codeNav
// object with matches, truncated and skipped, or testRunner as an unparsed string.
TEST(BridgeResult, ToolOutputsBecomeTheirMembers) {
  BridgeResult diagnostics;
  diagnostics.truncated = false;
  diagnostics.tool_output =
      DiagnosticsOutput{boost::json::array{boost::json::object{{"line", 3}, {"file", "a.ts"}}}, "tsc"};
  expect_result(
      diagnostics,
      R"({"diagnostics":[{"file":"a.ts","line":3}],"ok":true,"serverKind":"tsc","truncated":false})");

  BridgeResult no_diagnostics;
  no_diagnostics.tool_output = DiagnosticsOutput{{}, ""};
  // Empty diagnostics still write an empty array and an empty serverKind.
  expect_result(no_diagnostics, R"({"diagnostics":[],"ok":true,"serverKind":""})");

  BridgeResult grep;
  grep.tool_output = CodeNavResult{CodeNavResult::Grep{{"a.ts:1: x"}, true, 2}};
  expect_result(grep, R"({"codeNav":{"matches":["a.ts:1: x"],"skipped":2,"truncated":true},"ok":true})");

  BridgeResult runner;
  runner.tool_output = TestRunnerOutput{R"({"runner":"vitest"})"};
  expect_result(runner, R"({"ok":true,"testRunner":"{\"runner\":\"vitest\"}"})");
}

}  // namespace
}  // namespace skw
