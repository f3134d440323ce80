#pragma once
// Notices the service sends for the user ("bridge_notice" frames).

#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skw {

// The only notice understood: a task waits for the user's approval of a tool.
inline constexpr std::string_view kApprovalPendingNotice = "approval_pending";
// Tool names are cut to this many UTF-16 code units.
inline constexpr std::size_t kMaxToolNameUnits = 100;

struct Notice {
  std::string task_id;
  std::string tool_name;  // cleaned, never empty
  std::string kind;       // "approval_pending"
};

// Whether `text` is a task id a notice may name: 8 to 64 characters, each an ASCII letter, a digit
// or "-" (the expression ^[a-zA-Z0-9-]{8,64}$).
[[nodiscard]] bool is_notice_task_id(std::string_view text);

// The tool name as shown to the user: control characters removed, surrounding white space trimmed,
// at most 100 UTF-16 code units without splitting a character.
[[nodiscard]] std::string clean_tool_name(std::string_view name);

// Reads the members "notice", "taskId" and "toolName" of a "bridge_notice" frame. Absent when the
// notice is not "approval_pending", the task id is not a text of the accepted form, the tool name
// is not a text, or it is empty once cleaned.
[[nodiscard]] std::optional<Notice> parse_notice(const boost::json::object& frame);

}  // namespace skw
