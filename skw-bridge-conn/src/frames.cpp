/*
 * Builds the JSON objects the helper sends over a folder's connection and sorts incoming payloads
 * into typed variants. Outgoing frames are plain objects assembled member by member and become
 * text only through `frame_text`, which writes members sorted at every level. Incoming payloads go
 * through `classify_message`, which repairs invalid UTF-8 and parses, and then to
 * `classify_frame`, which dispatches on the "type" text. Notices are handed to `parse_notice`, so
 * a notice it rejects ends up as `IgnoredIn`, the same as an unknown type.
 */
#include "skw-bridge-conn/src/frames.h"

#include "skw-platform/src/json.h"
#include "skw-platform/src/utf.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <utility>

namespace skw {

boost::json::object hello_frame(std::string_view device_id, std::string_view label,
                                std::string_view folder_name, const std::optional<std::string>& host_id,
                                const std::optional<std::string>& instance_id,
                                const std::vector<std::string>& capabilities) {
  // Capabilities keep their given order and any duplicates; only object members are reordered on
  // output, not array elements.
  boost::json::array caps;
  caps.reserve(capabilities.size());
  for (const auto& capability : capabilities) caps.emplace_back(capability);

  boost::json::object frame;
  frame["authClose"] = true;
  frame["capabilities"] = std::move(caps);
  frame["deviceId"] = device_id;
  frame["folderName"] = folder_name;
  // An empty host id is treated like an absent one, whereas `instance_id` is sent even when its
  // text is empty.
  if (host_id && !host_id->empty()) frame["hostId"] = *host_id;
  if (instance_id) frame["instanceId"] = *instance_id;
  frame["label"] = label;
  frame["type"] = kHelloFrame;
  return frame;
}

boost::json::object result_frame(const std::optional<boost::json::value>& req_id, std::uint64_t duration_ms,
                                 const BridgeResult& result) {
  boost::json::object body;
  body["durationMs"] = duration_ms;
  // These members are assigned after "durationMs", so a result member with that name would replace
  // the measured value.
  for (auto& member : result.to_json()) body[member.key()] = std::move(member.value());

  boost::json::object frame;
  if (req_id) frame["reqId"] = *req_id;
  frame["result"] = sorted_members(body);
  frame["type"] = kResultFrame;
  return frame;
}

boost::json::object browser_control_frame(bool user) {
  return boost::json::object{{"kind", kBrowserControlEvent}, {"type", kEventFrame}, {"user", user}};
}

std::string frame_text(const boost::json::object& frame) { return json::write_sorted(frame); }

Incoming classify_frame(const boost::json::value& frame) {
  const auto* object = frame.if_object();
  // Anything other than an object, such as an array or a bare string, is ignored rather than
  // reported as an error.
  if (object == nullptr) return IgnoredIn{};
  const auto* type_value = object->if_contains("type");
  const auto* type = type_value == nullptr ? nullptr : type_value->if_string();
  if (type == nullptr) return IgnoredIn{};

  if (*type == kErrorFrame) {
    const auto* message = object->if_contains("message");
    // A missing or non-string "message" still yields an error, with empty text, so an error frame
    // is never ignored.
    if (message != nullptr && message->is_string()) return ErrorIn{std::string(message->get_string())};
    return ErrorIn{};
  }
  if (*type == kExecFrame) {
    // The whole frame goes to `BridgeMsg::from_json`; "reqId" is kept as any JSON value so the
    // result frame can echo a number or a string alike.
    RequestIn request{BridgeMsg::from_json(frame), std::nullopt};
    if (const auto* req_id = object->if_contains("reqId")) request.req_id = *req_id;
    return request;
  }
  if (*type == kReadyFrame) return ReadyIn{};
  if (*type == kNoticeFrame) {
    // A notice that `parse_notice` rejects falls through to `IgnoredIn`.
    if (auto notice = parse_notice(*object)) return std::move(*notice);
  }
  return IgnoredIn{};
}

Incoming classify_message(std::string_view payload) {
  auto value = json::parse(utf::lossy_utf8(payload));
  if (!value) return IgnoredIn{};
  return classify_frame(*value);
}

}  // namespace skw
