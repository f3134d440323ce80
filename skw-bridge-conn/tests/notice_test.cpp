/*
 * Checks `is_notice_task_id`, `clean_tool_name` and `parse_notice`. The first two are compared
 * with the JavaScript expressions they mirror: the same inputs go to `node_eval` in one array, and
 * each answer is checked by index. Inputs mix fixed edge cases with strings from seeded
 * generators, so every run uses the same set. `parse_notice` is then tested on JSON objects
 * through `notice_of`.
 */
#include "skw-bridge-conn/src/notice.h"

#include "skw-platform/src/json.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <random>

namespace skw {
namespace {

// Concatenates `count` pieces chosen uniformly at random. `pieces` must not be empty, because the
// upper bound is `size() - 1`.
std::string pick(std::mt19937& rng, const std::vector<std::string>& pieces, std::size_t count) {
  std::string out;
  std::uniform_int_distribution<std::size_t> index(0, pieces.size() - 1);
  for (std::size_t i = 0; i < count; ++i) out += pieces[index(rng)];
  return out;
}

TEST(Notice, TaskIdCheckAgreesWithTheExpression) {
  // Fixed ids around the 8 and 64 length bounds, disallowed characters, and a newline at either
  // end; the expression anchors the whole string.
  std::vector<std::string> ids = {"",          "abcdefg",        "abcdefgh",           "ABCDEFGH",
                                  "01234567",  "--------",       std::string(64, 'a'), std::string(65, 'a'),
                                  "abcd_efgh", "abcdefgh\n",     "\nabcdefgh",         "abcdefgh ",
                                  "abcdéfgh",  "abcdefg\xC3\xA9"};
  // A fixed seed makes the random ids identical from run to run.
  std::mt19937 rng(20240611);
  const std::vector<std::string> good = {"a", "z", "A", "Z", "0", "9", "-"};
  const std::vector<std::string> any = {
      "a", "Q", "5", "-", "_", " ", ".", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "/"};
  for (std::size_t length = 0; length <= 70; ++length) {
    ids.push_back(pick(rng, good, length));
    // The second id for each length puts one piece drawn from `any` in the middle, which may or
    // may not be an allowed character.
    ids.push_back(pick(rng, good, length / 2) + pick(rng, any, 1) + pick(rng, good, length - length / 2));
  }
  boost::json::array input;
  for (const auto& id : ids) input.emplace_back(id);
  // Node evaluates the expression over the whole array in one call, and the answers come back in
  // input order.
  auto expected = testing::node_eval("return input.map(s => /^[a-zA-Z0-9-]{8,64}$/.test(s));", input);
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.as_array().size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The id is quoted so control characters and spaces are visible in failure output.
    SCOPED_TRACE(json::quote(ids[i]));
    EXPECT_EQ(is_notice_task_id(ids[i]), expected.as_array()[i].as_bool());
  }
}

TEST(Notice, ToolNameCleaningAgreesWithTheJavaScriptSide) {
  // Fixed names around the 100-unit limit, including a surrogate pair that would straddle it, plus
  // characters that ECMAScript `trim()` does or does not treat as white space.
  std::vector<std::string> names = {
      "",
      " \t\x01\x7f\n ",
      std::string(101, 'a'),
      std::string(100, 'a'),
      std::string(99, 'a') + "\xF0\x9F\x98\x80",
      std::string(98, 'a') + "\xF0\x9F\x98\x80" + "b",
      "\xEF\xBB\xBF exec \xE3\x80\x80",  // BOM and ideographic space are trimmed
      "\xC2\x85run\xC2\x85",             // NEL is not ECMAScript white space
      "a\x01"
      "b\x1f"
      "c\x7f"
      "d",
      "\x01 x \x02",
      "\xE2\x80\xA8line\xE2\x80\xA9",
  };
  // A separate fixed seed for reproducible names.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\x01",
                                           "\x7f",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           "\xEF\xBB\xBF",
                                           "\xC2\x85",
                                           "\xE1\xA0\x8E",
                                           "\xF0\x9F\x98\x80",
                                           "\xC3\xA9",
                                           "\xED\x95\x9C",
                                           "\xE2\x80\x8A",
                                           "\xE2\x80\x8B"};
  // Lengths cluster around 100. Pieces can be multibyte, so the byte length of a name can exceed
  // its piece count.
  for (std::size_t length : {1, 3, 8, 30, 60, 95, 99, 100, 101, 102, 110, 130}) {
    for (int k = 0; k < 4; ++k) names.push_back(pick(rng, pieces, length));
  }
  boost::json::array input;
  for (const auto& name : names) input.emplace_back(name);
  // The reference removes C0 controls and DEL, trims, then appends whole code points while the
  // UTF-16 length stays at most 100.
  auto expected = testing::node_eval(R"(
    return input.map(s => {
      const t = s.replace(/[\u0000-\u001f\u007f]/g, '').trim();
      let out = '';
      for (const ch of t) {
        if (out.length + ch.length > 100) break;
        out += ch;
      }
      return out;
    });)",
                                     input);
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.as_array().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(json::quote(names[i]));
    EXPECT_EQ(clean_tool_name(names[i]), std::string_view(expected.as_array()[i].as_string()));
  }
  // Worked examples: 101 'a' are cut to 100. 99 'a' plus a surrogate-pair character would be 101
  // units, so the character is dropped whole.
  EXPECT_EQ(clean_tool_name(std::string(101, 'a')), std::string(100, 'a'));
  EXPECT_EQ(clean_tool_name(std::string(99, 'a') + "\xF0\x9F\x98\x80"), std::string(99, 'a'));
}

// A text that fails to parse is flagged, and `parse_notice` is then given an empty object, which
// is expected to yield nothing.
std::optional<Notice> notice_of(std::string_view text) {
  auto frame = json::parse_object(text);
  EXPECT_TRUE(frame) << text;
  return parse_notice(frame ? *frame : boost::json::object());
}

TEST(Notice, ApprovalPendingNotices) {
  // The task id has 13 characters, within 8–64. The tab and NUL are removed and the ends trimmed,
  // giving "Bash (npm test)".
  auto notice = notice_of(
      R"({"type":"bridge_notice","notice":"approval_pending","taskId":"0f0e0d0c-0b0a","toolName":"\tBash\u0000 (npm test) "})");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->task_id, "0f0e0d0c-0b0a");
  EXPECT_EQ(notice->tool_name, "Bash (npm test)");
  EXPECT_EQ(notice->kind, "approval_pending");

  // Rejected: task ids of 7 or 65 characters, with an underscore, not a string, or missing; tool
  // names that are not strings, missing, or empty after cleaning; and any `notice` other than the
  // exact string "approval_pending".
  const std::string_view ignored[] = {
      R"({"notice":"approval_pending","taskId":"abcdefg","toolName":"x"})",
      R"({"notice":"approval_pending","taskId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","toolName":"x"})",
      R"({"notice":"approval_pending","taskId":"abcd_efgh","toolName":"x"})",
      R"({"notice":"approval_pending","taskId":12345678,"toolName":"x"})",
      R"({"notice":"approval_pending","toolName":"x"})",
      R"({"notice":"approval_pending","taskId":"abcdefgh","toolName":5})",
      R"({"notice":"approval_pending","taskId":"abcdefgh"})",
      R"({"notice":"approval_pending","taskId":"abcdefgh","toolName":" \u0001\u007f\t\u3000 "})",
      R"({"notice":"approval_pending","taskId":"abcdefgh","toolName":""})",
      R"({"notice":"Approval_pending","taskId":"abcdefgh","toolName":"x"})",
      R"({"notice":"approval_pending ","taskId":"abcdefgh","toolName":"x"})",
      R"({"notice":["approval_pending"],"taskId":"abcdefgh","toolName":"x"})",
      R"({"taskId":"abcdefgh","toolName":"x"})",
  };
  for (auto text : ignored) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(notice_of(text));
  }

  // 64 characters is the largest task id accepted.
  auto longest = notice_of(
      R"({"notice":"approval_pending","taskId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","toolName":"x"})");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->task_id.size(), 64u);
}

}  // namespace
}  // namespace skw
