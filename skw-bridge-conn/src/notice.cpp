/*
 * Checks an approval_pending notice frame and turns it into a `Notice`, validating the form of the
 * task id and cleaning the tool name for display. `parse_notice` reads each member through
 * `string_member`, which treats a missing member and a non-string member alike, and returns
 * nothing at the first check that fails.
 */
#include "skw-bridge-conn/src/notice.h"

#include "skw-bridge-conn/src/js_string.h"

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace skw {

namespace {

constexpr std::size_t kMinTaskIdLength = 8;
constexpr std::size_t kMaxTaskIdLength = 64;

bool is_task_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Returns null both when the member is absent and when it is not a string, so callers need only
// one check.
const boost::json::string* string_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  return value == nullptr ? nullptr : value->if_string();
}

}  // namespace

bool is_notice_task_id(std::string_view text) {
  // Every accepted character is ASCII, so bytes and UTF-16 code units count alike.
  return text.size() >= kMinTaskIdLength && text.size() <= kMaxTaskIdLength &&
         std::all_of(text.begin(), text.end(), is_task_id_char);
}

std::string clean_tool_name(std::string_view name) { return clean_display_text(name, kMaxToolNameUnits); }

std::optional<Notice> parse_notice(const boost::json::object& frame) {
  const auto* notice = string_member(frame, "notice");
  if (notice == nullptr || *notice != kApprovalPendingNotice) return std::nullopt;
  const auto* task_id = string_member(frame, "taskId");
  if (task_id == nullptr || !is_notice_task_id(*task_id)) return std::nullopt;
  const auto* tool_name = string_member(frame, "toolName");
  if (tool_name == nullptr) return std::nullopt;
  std::string cleaned = clean_tool_name(*tool_name);
  // A name made only of control characters or white space cleans down to nothing and rejects the
  // whole notice.
  if (cleaned.empty()) return std::nullopt;
  // The kind is always the approval-pending constant, since no other notice gets this far.
  return Notice{std::string(*task_id), std::move(cleaned), std::string(kApprovalPendingNotice)};
}

}  // namespace skw
