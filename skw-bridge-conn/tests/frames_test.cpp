/*
 * Checks the bridge's outgoing frame builders and its classifier for incoming text. `hello_frame`,
 * `result_frame` and `browser_control_frame` are rendered with `frame_text` and compared with
 * exact JSON text whose object keys appear in sorted name order at every level. `classify_message`
 * turns raw payload text into an `Incoming` variant, and `describe` flattens that variant to one
 * line so the table cases can compare plain strings. Every test builds its own inputs; no state is
 * shared between them.
 */
#include "skw-bridge-conn/src/frames.h"

#include "skw-platform/src/json.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <limits>

namespace skw {
namespace {

// Passed to every case of the first test. The expected texts keep this order inside the
// `capabilities` array, while the frame's own keys are sorted.
const std::vector<std::string> kCapabilities{"exec", "read", "listAll", "worktree_keep_ignored"};

TEST(Frames, HelloWithAndWithoutOptionalIds) {
  // An empty `host_id` string is left out of the frame, just like `std::nullopt`. An absent
  // `instance_id` is also left out. Every hello shown carries `authClose:true`.
  struct Case {
    const char* name;
    std::optional<std::string> host_id;
    std::optional<std::string> instance_id;
    std::string_view expected;
  } cases[] = {
      {"both ids", "dev-1", "0f0e0d0c-0b0a-4908-8706-050403020100",
       R"({"authClose":true,"capabilities":["exec","read","listAll","worktree_keep_ignored"],)"
       R"("deviceId":"dev-1-r-0123456789ab","folderName":"proj","hostId":"dev-1",)"
       R"("instanceId":"0f0e0d0c-0b0a-4908-8706-050403020100","label":"mac · proj","type":"bridge_hello"})"},
      {"no instance id", "dev-1", std::nullopt,
       R"({"authClose":true,"capabilities":["exec","read","listAll","worktree_keep_ignored"],)"
       R"("deviceId":"dev-1-r-0123456789ab","folderName":"proj","hostId":"dev-1","label":"mac · proj",)"
       R"("type":"bridge_hello"})"},
      {"empty host id", "", "i-1",
       R"({"authClose":true,"capabilities":["exec","read","listAll","worktree_keep_ignored"],)"
       R"("deviceId":"dev-1-r-0123456789ab","folderName":"proj","instanceId":"i-1","label":"mac · proj",)"
       R"("type":"bridge_hello"})"},
      {"no host id", std::nullopt, std::nullopt,
       R"({"authClose":true,"capabilities":["exec","read","listAll","worktree_keep_ignored"],)"
       R"("deviceId":"dev-1-r-0123456789ab","folderName":"proj","label":"mac · proj","type":"bridge_hello"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device id, label and folder name are fixed, so the expected texts differ only in which
    // optional ids appear.
    EXPECT_EQ(frame_text(hello_frame("dev-1-r-0123456789ab", "mac · proj", "proj", c.host_id, c.instance_id,
                                     kCapabilities)),
              c.expected);
  }
}

TEST(Frames, HelloOfAFolderWithoutDeviceIdentifierAndAnOddName) {
  // The quote and newline in the label and folder name come out escaped. The device id that starts
  // with "-r-" passes through unchanged. The empty host id is omitted.
  EXPECT_EQ(
      frame_text(hello_frame("-r-0123456789ab", "host · a\"b\nc", "a\"b\nc", std::string(), std::nullopt,
                             {"exec", "browser", "browser_upload"})),
      R"({"authClose":true,"capabilities":["exec","browser","browser_upload"],"deviceId":"-r-0123456789ab",)"
      R"("folderName":"a\"b\nc","label":"host · a\"b\nc","type":"bridge_hello"})");
}

TEST(Frames, ResultFramesCopyTheRequestIdWhateverItsType) {
  // One failure result is shared by all cases, so only `reqId` varies. A failure renders as
  // `ok:false` with its `error` text.
  auto failure = BridgeResult::failure("요청 필드 형식이 올바르지 않습니다: path");
  struct Case {
    const char* name;
    // An empty optional leaves the `reqId` key out, while a JSON null is written as `null`. Any
    // JSON value is copied as is, and object keys are re-sorted (`z`,`a` becomes `a`,`z`).
    std::optional<boost::json::value> req_id;
    std::string_view expected;
  } cases[] = {
      {"number", boost::json::value(7),
       R"({"reqId":7,"result":{"durationMs":12,"error":"요청 필드 형식이 올바르지 않습니다: path","ok":false},)"
       R"("type":"bridge_result"})"},
      {"null", boost::json::value(nullptr),
       R"({"reqId":null,"result":{"durationMs":12,"error":"요청 필드 형식이 올바르지 않습니다: path","ok":false},)"
       R"("type":"bridge_result"})"},
      {"text", boost::json::value("r-1"),
       R"({"reqId":"r-1","result":{"durationMs":12,"error":"요청 필드 형식이 올바르지 않습니다: path","ok":false},)"
       R"("type":"bridge_result"})"},
      {"object", boost::json::value(boost::json::object{{"z", 1}, {"a", 2.5}}),
       R"({"reqId":{"a":2.5,"z":1},"result":{"durationMs":12,"error":"요청 필드 형식이 올바르지 않습니다: path",)"
       R"("ok":false},"type":"bridge_result"})"},
      {"absent", std::nullopt,
       R"({"result":{"durationMs":12,"error":"요청 필드 형식이 올바르지 않습니다: path","ok":false},)"
       R"("type":"bridge_result"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The duration 12 is written inside `result` as `durationMs` and sorted among the result's own
    // members, not placed beside `reqId`.
    EXPECT_EQ(frame_text(result_frame(c.req_id, 12, failure)), c.expected);
  }
}

TEST(Frames, ResultMembersAndDurationAreWrittenTogetherInNameOrder) {
  // Each exec field that is set becomes a member (`exitCode`, `stderr`, `stdout`, `timedOut`,
  // `truncated`) beside `ok:true`. An empty `stderr` is still written.
  BridgeResult exec;
  exec.stdout_text = "hi\n";
  exec.stderr_text = "";
  exec.exit_code = 0;
  exec.truncated = false;
  exec.timed_out = false;
  auto frame = result_frame(boost::json::value("r"), 0, exec);
  EXPECT_EQ(frame_text(frame),
            R"({"reqId":"r","result":{"durationMs":0,"exitCode":0,"ok":true,"stderr":"","stdout":"hi\n",)"
            R"("timedOut":false,"truncated":false},"type":"bridge_result"})");

  BridgeResult diagnostics;
  diagnostics.truncated = true;
  // A tool output yields a `diagnostics` array (empty here) and `serverKind`. The exec fields left
  // unset do not appear.
  diagnostics.tool_output = DiagnosticsOutput{{}, "tsc"};
  // The largest `uint64_t` duration is written as a full integer, 18446744073709551615, with no
  // rounding to a floating-point form.
  EXPECT_EQ(frame_text(result_frame(std::nullopt, std::numeric_limits<std::uint64_t>::max(), diagnostics)),
            R"({"result":{"diagnostics":[],"durationMs":18446744073709551615,"ok":true,"serverKind":"tsc",)"
            R"("truncated":true},"type":"bridge_result"})");
}

TEST(Frames, BrowserControlEvents) {
  // The bool becomes the `user` member of a `bridge_event` frame whose kind is `browser_control`.
  EXPECT_EQ(frame_text(browser_control_frame(true)),
            R"({"kind":"browser_control","type":"bridge_event","user":true})");
  EXPECT_EQ(frame_text(browser_control_frame(false)),
            R"({"kind":"browser_control","type":"bridge_event","user":false})");
}

// A readable summary of a classification, for tables.
std::string describe(const Incoming& incoming) {
  // One call operator per `Incoming` alternative. `std::visit` does not compile unless each
  // alternative has a matching overload, so adding an alternative forces an update here.
  struct {
    std::string operator()(const IgnoredIn&) const { return "ignore"; }
    std::string operator()(const ReadyIn&) const { return "ready"; }
    std::string operator()(const RequestIn& r) const {
      std::string out = "request kind=" + r.msg.kind_text;
      // `req_id` is the raw JSON id written with sorted keys, so a string id appears quoted.
      // `msg.req_id` is text that the table shows set only for string ids, which lets the two
      // forms be told apart.
      if (r.req_id) out += " reqId=" + json::write_sorted(*r.req_id);
      if (r.msg.req_id) out += " textReqId=" + *r.msg.req_id;
      return out;
    }
    std::string operator()(const Notice& n) const {
      // The tool name is quoted so that trimmed or kept spaces show in the expected text.
      return "notice " + n.kind + " task=" + n.task_id + " tool=" + json::quote(n.tool_name);
    }
    std::string operator()(const ErrorIn& e) const { return "error " + json::quote(e.message); }
  } visitor;
  return std::visit(visitor, incoming);
}

TEST(Frames, ClassificationOfIncomingMessages) {
  // Per the table: `type` must match exactly (case, trailing space, non-string values and arrays
  // are ignored). Only a single JSON object with optional surrounding white space counts. A
  // `bridge_exec` without `kind` reports `kind=undefined`. An error whose `message` is missing or
  // not a string yields empty text.
  struct Case {
    std::string_view payload;
    std::string_view expected;
  } cases[] = {
      {R"({"type":"bridge_ready"})", "ready"},
      {R"({"type":"bridge_ready","extra":[1]})", "ready"},
      {R"({"type":"bridge_exec","kind":"read","path":"a","reqId":7})", "request kind=read reqId=7"},
      {R"({"type":"bridge_exec","kind":"exec","reqId":null})", "request kind=exec reqId=null"},
      {R"({"type":"bridge_exec","kind":"list","reqId":"r-9"})",
       "request kind=list reqId=\"r-9\" textReqId=r-9"},
      {R"({"type":"bridge_exec"})", "request kind=undefined"},
      {R"({"type":"bridge_notice","notice":"approval_pending","taskId":"task-0001","toolName":" exec "})",
       "notice approval_pending task=task-0001 tool=\"exec\""},
      {R"({"type":"bridge_notice","notice":"approval_pending","taskId":"task_0001","toolName":"exec"})",
       "ignore"},
      {R"({"type":"bridge_notice","notice":"other","taskId":"task-0001","toolName":"exec"})", "ignore"},
      {R"({"type":"error","message":"quota exceeded"})", "error \"quota exceeded\""},
      {R"({"type":"error"})", "error \"\""},
      {R"({"type":"error","message":42})", "error \"\""},
      {R"({"type":"bridge_hello"})", "ignore"},
      {R"({"type":"Bridge_ready"})", "ignore"},
      {R"({"type":"bridge_ready "})", "ignore"},
      {R"({"type":["bridge_ready"]})", "ignore"},
      {R"({"type":null})", "ignore"},
      {R"({"kind":"read"})", "ignore"},
      {R"(["bridge_ready"])", "ignore"},
      {R"("bridge_ready")", "ignore"},
      {"", "ignore"},
      {"not json", "ignore"},
      {R"({"type":"bridge_ready"} {"type":"bridge_ready"})", "ignore"},
      {R"({"type":"bridge_ready"}x)", "ignore"},
      {R"({"type":"bridge_ready")", "ignore"},
      {" \n{\"type\":\"bridge_ready\"}\r\n", "ready"},
      // Binary payloads with invalid UTF-8 and lone surrogate escapes decode with U+FFFD.
      {"{\"type\":\"error\",\"message\":\"bad \xFF\xFE byte\"}",
       "error \"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\""},
      {R"({"type":"error","message":"half \ud800 pair"})", "error \"half \xEF\xBF\xBD pair\""},
      {"{\"type\":\"bridge_exec\",\"kind\":\"re\xC3\"}", "request kind=re\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Each payload is classified on its own; the result does not depend on earlier cases.
    EXPECT_EQ(describe(classify_message(c.payload)), c.expected);
  }
}

TEST(Frames, RequestFramesParseTheirBody) {
  // A complete exec request, used to check that its body fields are parsed into `msg` and not just
  // the type.
  auto incoming = classify_message(
      R"({"type":"bridge_exec","kind":"exec","command":"ls","taskId":"t-1","reqId":"r1","expiresAt":1700000000000})");
  const auto* request = std::get_if<RequestIn>(&incoming);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->msg.kind, BridgeKind::Exec);
  EXPECT_EQ(request->msg.command, "ls");
  EXPECT_EQ(request->msg.task_id, "t-1");
  EXPECT_EQ(request->msg.req_id, "r1");
  // `expiresAt` is held as a double, so it is compared with a floating-point literal.
  EXPECT_EQ(request->msg.expires_at, 1700000000000.0);
  // Every field here has the type expected of it, so no bad-field flag is raised.
  EXPECT_FALSE(request->msg.bad_field);
}

}  // namespace
}  // namespace skw
