/*
 * Tests the devserver's parts without a network: command-line parsing, the Authorization check
 * against the parsed keys, the JSON frames sent to helpers, hello parsing and the hub's event log.
 * parse_options gives either the options or an error text, and the tests compare that text
 * exactly. refusal_reason takes the parsed options, so keys from the command line and from a key
 * file are checked together. The hub is built directly with a small event capacity so that
 * eviction can be seen after three records.
 */
#include "tools/skw-devserver/src/options.h"

#include "tools/skw-devserver/src/auth.h"
#include "tools/skw-devserver/src/frames_out.h"
#include "tools/skw-devserver/src/hub.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace skw::devserver {
namespace {

TEST(DevServerOptions, DefaultsListenOnLoopbackOnly) {
  auto options = parse_options({});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->address, "127.0.0.1");
  // Port 0 lets the system pick a free port when listening.
  EXPECT_EQ(options->port, 0);
  EXPECT_FALSE(options->device_conflict);
}

TEST(DevServerOptions, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--port", "70000"}, "invalid port: 70000"},
      {{"--api-port", "0"}, "invalid port: 0"},
      {{"--port"}, "unknown option or missing value: --port"},
      {{"--bogus", "1"}, "unknown option: --bogus"},
      {{"--refuse-key", "k=API_KEY_REVOKED"},
       "--refuse-key needs KEY=REASON with an account close reason: k=API_KEY_REVOKED"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--key-file", "/nonexistent/keys"}, "cannot read key file /nonexistent/keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto options = parse_options(c.args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(DevServerOptions, KeysFromFileAndCommandLineAreChecked) {
  skw::testing::TempDir dir;
  auto file = dir.path() / "keys";
  // Lines starting with # and blank lines are skipped, surrounding spaces are trimmed and the \r
  // of a CRLF line end is dropped.
  std::ofstream(file) << "# keys\n  k-file  \n\nk-two\r\n";
  auto options =
      parse_options({"--key", "k-arg", "--key-file", file.string(), "--refuse-key", "k-old=api_key_expired"});
  ASSERT_TRUE(options) << options.error();
  // Keys from --key and from the file are merged into one set; the refused key is not in it.
  EXPECT_EQ(options->keys, (std::set<std::string>{"k-arg", "k-file", "k-two"}));
  struct Case {
    const char* authorization;
    std::optional<std::string> reason;
  };
  // nullopt means accepted. The scheme must be exactly "Bearer", nothing may follow the key, and
  // an empty header is refused like an unknown key.
  const Case cases[] = {
      {"Bearer k-arg", std::nullopt},       {"Bearer k-two", std::nullopt},
      {"Bearer k-old", "api_key_expired"},  {"bearer k-arg", "api_key_invalid"},
      {"Bearer k-arg ", "api_key_invalid"}, {"", "api_key_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(refusal_reason(*options, c.authorization), c.reason);
  }
}

TEST(DevServerFrames, ServiceFramesAreSortedCompactJson) {
  EXPECT_EQ(ready_frame(), R"({"type":"bridge_ready"})");
  // The caller's type is replaced by bridge_exec and reqId is added; the output keys are sorted.
  EXPECT_EQ(exec_frame(boost::json::object{{"path", "a"}, {"kind", "read"}, {"type", "x"}}, "r1"),
            R"({"kind":"read","path":"a","reqId":"r1","type":"bridge_exec"})");
  EXPECT_EQ(notice_frame("task-0001", "exec"),
            R"({"notice":"approval_pending","taskId":"task-0001","toolName":"exec","type":"bridge_notice"})");
  EXPECT_EQ(error_frame("x"), R"({"message":"x","type":"error"})");
  EXPECT_TRUE(is_account_reason("device_conflict"));
  // The check is case sensitive: the uppercase spelling is not a reason.
  EXPECT_FALSE(is_account_reason("API_KEY_INVALID"));
}

TEST(DevServerHub, HelloNeedsADeviceId) {
  auto missing = parse_hello(boost::json::object{{"type", "bridge_hello"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "bridge_hello without deviceId");
  auto other = parse_hello(boost::json::object{{"type", "bridge_event"}, {"deviceId", "d"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "expected bridge_hello");
}

TEST(DevServerHub, KeepsOnlyTheLatestEvents) {
  // The second argument caps the events kept at 2, so the third record pushes out "a".
  Hub hub(false, 2);
  hub.record("a", "", nullptr);
  hub.record("b", "", nullptr);
  hub.record("c", "", nullptr);
  auto events = hub.events(0);
  ASSERT_EQ(events.at("events").as_array().size(), 2u);
  EXPECT_EQ(events.at("events").as_array()[0].at("kind"), "b");
  // "next" keeps counting past evicted events; passing it as since returns nothing until a new
  // event is recorded.
  EXPECT_EQ(events.at("next"), 3u);
  EXPECT_EQ(hub.events(3).at("events").as_array().size(), 0u);
}

}  // namespace
}  // namespace skw::devserver
