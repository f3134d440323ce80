#pragma once
// The frames the service side sends on a bridge connection, and the close reasons it uses.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace skw::devserver {

// Close code for refusals (policy violation).
inline constexpr unsigned short kPolicyClose = 1008;
inline constexpr std::string_view kDeviceConflict = "device_conflict";
inline constexpr std::string_view kApiKeyInvalid = "api_key_invalid";

// True for the reasons of a 1008 close that refuse a connection for an account reason
// ("device_conflict" included).
[[nodiscard]] bool is_account_reason(std::string_view reason);

// {"type":"bridge_ready"}
[[nodiscard]] std::string ready_frame();
// The request's members with "type":"bridge_exec" and the "reqId".
[[nodiscard]] std::string exec_frame(const boost::json::object& request, const boost::json::value& req_id);
// {"notice":"approval_pending","taskId":…,"toolName":…,"type":"bridge_notice"}
[[nodiscard]] std::string notice_frame(std::string_view task_id, std::string_view tool_name);
// {"message":…,"type":"error"}
[[nodiscard]] std::string error_frame(std::string_view message);

}  // namespace skw::devserver
