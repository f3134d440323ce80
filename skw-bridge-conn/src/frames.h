#pragma once
// The application frames exchanged with the service over a folder's connection. Every frame is one
// JSON object in one text message; objects the helper sends are written with `frame_text`.

#include "skw-bridge-conn/src/notice.h"
#include "skw-bridge-core/src/msg.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skw {

// Frame types ("type" member).
inline constexpr std::string_view kHelloFrame = "bridge_hello";
inline constexpr std::string_view kResultFrame = "bridge_result";
inline constexpr std::string_view kEventFrame = "bridge_event";
inline constexpr std::string_view kReadyFrame = "bridge_ready";
inline constexpr std::string_view kExecFrame = "bridge_exec";
inline constexpr std::string_view kNoticeFrame = "bridge_notice";
inline constexpr std::string_view kErrorFrame = "error";
// Event kind ("kind" member of a "bridge_event") telling who controls the browser.
inline constexpr std::string_view kBrowserControlEvent = "browser_control";

// The first frame of every connection. `host_id` is left out when absent or empty, `instance_id`
// when absent.
[[nodiscard]] boost::json::object hello_frame(std::string_view device_id, std::string_view label,
                                              std::string_view folder_name,
                                              const std::optional<std::string>& host_id,
                                              const std::optional<std::string>& instance_id,
                                              const std::vector<std::string>& capabilities);

// The answer to one request: `req_id` is the request frame's "reqId" member as it came, whatever
// its type (absent when the request had none); the result's members go under "result" together
// with "durationMs".
[[nodiscard]] boost::json::object result_frame(const std::optional<boost::json::value>& req_id,
                                               std::uint64_t duration_ms, const BridgeResult& result);

// Tells the service whether the user has taken the browser over.
[[nodiscard]] boost::json::object browser_control_frame(bool user);

// The text sent for a frame: compact, members in ascending byte order at every level.
[[nodiscard]] std::string frame_text(const boost::json::object& frame);

// Incoming frames, by their "type".
struct ReadyIn {};
struct RequestIn {
  BridgeMsg msg;
  std::optional<boost::json::value> req_id;  // the "reqId" member whatever its type
};
struct ErrorIn {
  std::string message;  // empty when "message" is not a text
};
struct IgnoredIn {};
using Incoming = std::variant<IgnoredIn, ReadyIn, RequestIn, Notice, ErrorIn>;

// Classifies a parsed frame. Frames without a text "type", of an unknown type, and notices that
// are not understood are ignored.
[[nodiscard]] Incoming classify_frame(const boost::json::value& frame);

// Classifies the payload of a text or binary message. Invalid UTF-8 is replaced with U+FFFD before
// parsing; a payload that is not one JSON value is ignored.
[[nodiscard]] Incoming classify_message(std::string_view payload);

}  // namespace skw
