/*
 * Builds the frames the service side sends on a bridge connection as JSON text with sorted keys,
 * and recognises the account reasons a refusal close may carry.
 */
#include "tools/skw-devserver/src/frames_out.h"

#include "skw-platform/src/json.h"

#include <array>

namespace skw::devserver {

bool is_account_reason(std::string_view reason) {
  // The eight reasons accepted by --refuse-key; a match must be exact and case-sensitive.
  static constexpr std::array<std::string_view, 8> kReasons = {
      "api_key_revoked",  "api_key_invalid", "api_key_expired",       "api_key_inactive",
      "account_disabled", "account_deleted", "bridge_scope_required", "device_conflict"};
  for (auto known : kReasons)
    if (known == reason) return true;
  return false;
}

std::string ready_frame() { return json::write_sorted(boost::json::object{{"type", "bridge_ready"}}); }

// The request's members are copied first, so a "type" or "reqId" already in it is overwritten
// rather than duplicated.
std::string exec_frame(const boost::json::object& request, const boost::json::value& req_id) {
  boost::json::object frame = request;
  frame["type"] = "bridge_exec";
  frame["reqId"] = req_id;
  return json::write_sorted(frame);
}

std::string notice_frame(std::string_view task_id, std::string_view tool_name) {
  return json::write_sorted(boost::json::object{{"notice", "approval_pending"},
                                                {"taskId", task_id},
                                                {"toolName", tool_name},
                                                {"type", "bridge_notice"}});
}

std::string error_frame(std::string_view message) {
  return json::write_sorted(boost::json::object{{"message", message}, {"type", "error"}});
}

}  // namespace skw::devserver
