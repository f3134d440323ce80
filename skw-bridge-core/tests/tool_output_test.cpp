/*
 * Checks that CodeNavResult and the tool output types serialize to the expected JSON, and that
 * add_tool_output merges them into an existing result object. Each grep or files case must produce
 * the same text from json::write_ordered and json::write_sorted. The expected strings therefore
 * list keys alphabetically. In these cases "skipped" appears only when its count is nonzero.
 */
#include "skw-bridge-core/src/tool_output.h"

#include "skw-platform/src/json.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw {
namespace {

TEST(CodeNavResult, GrepAndFilesObjects) {
  struct Case {
    const char* name;
    CodeNavResult result;
    std::string_view expected;
  } cases[] = {
      {"grep", CodeNavResult{CodeNavResult::Grep{{"src/a.ts:3: const a = 1;", "b.py:10: x"}, false, 0}},
       R"({"matches":["src/a.ts:3: const a = 1;","b.py:10: x"],"truncated":false})"},
      {"grep with skipped", CodeNavResult{CodeNavResult::Grep{{}, true, 4}},
       R"({"matches":[],"skipped":4,"truncated":true})"},
      {"files", CodeNavResult{CodeNavResult::Files{{{"a.ts", 12}, {"dir/\"q\".md", 0}}, false, 0}},
       R"({"files":[{"lines":12,"path":"a.ts"},{"lines":0,"path":"dir/\"q\".md"}],"truncated":false})"},
      {"files with skipped", CodeNavResult{CodeNavResult::Files{{}, true, 1}},
       R"({"files":[],"skipped":1,"truncated":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = c.result.to_json();
    // Comparing both writers against one string also pins the object's insertion order to
    // alphabetical key order, e.g. "matches", then "skipped", then "truncated".
    EXPECT_EQ(json::write_ordered(object), c.expected);
    EXPECT_EQ(json::write_sorted(object), c.expected);
  }
}

TEST(ToolOutput, AddsItsMembersReplacingSameNames) {
  boost::json::object result{{"ok", true}, {"serverKind", "old"}};
  // "serverKind" already holds "old". The expected output shows the diagnostics output overwrites
  // it with "pyright" and leaves "ok" in place.
  add_tool_output(result, DiagnosticsOutput{boost::json::array{1, "x"}, "pyright"});
  EXPECT_EQ(json::write_sorted(result), R"({"diagnostics":[1,"x"],"ok":true,"serverKind":"pyright"})");

  boost::json::object nav{{"ok", true}};
  // A CodeNavResult is nested under a single "codeNav" key instead of being spread into the top
  // level.
  add_tool_output(nav, CodeNavResult{CodeNavResult::Files{{{"a", 1}}, false, 0}});
  EXPECT_EQ(json::write_sorted(nav),
            R"({"codeNav":{"files":[{"lines":1,"path":"a"}],"truncated":false},"ok":true})");

  boost::json::object runner{{"ok", true}};
  // The test runner payload stays a JSON string and is not parsed into an array.
  add_tool_output(runner, TestRunnerOutput{"[1,2]"});
  EXPECT_EQ(json::write_sorted(runner), R"({"ok":true,"testRunner":"[1,2]"})");
}

}  // namespace
}  // namespace skw
