/*
 * Keeps the devserver's shared state: admitted folders by device id, waiting results by serialised
 * reqId, and a bounded deque of console events. A request goes out through send_request, which
 * parks a one-shot sender in pending_ and queues a bridge_exec frame on the folder's Link. The
 * folder's bridge_result comes back through on_frame, which fulfils and drops that sender. Every
 * change is passed to record, which numbers the event, drops the oldest beyond capacity and calls
 * the listener.
 */
#include "tools/skw-devserver/src/hub.h"

#include "tools/skw-devserver/src/frames_out.h"

#include "skw-platform/src/json.h"

#include <chrono>

namespace skw::devserver {

namespace {

// A member of the wrong type counts as missing, just like an absent one.
std::optional<std::string> text_member(const boost::json::object& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->value().is_string()) return std::nullopt;
  return std::string(it->value().get_string());
}

// Keying by the JSON text keeps a string "1" and the number 1 apart as different requests.
std::string req_key(const boost::json::value& req_id) { return json::write_sorted(req_id); }

// Wall-clock milliseconds since the epoch, the "time" the console turns into a local time.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

tl::expected<FolderInfo, std::string> parse_hello(const boost::json::object& frame) {
  if (text_member(frame, "type") != "bridge_hello")
    return tl::unexpected(std::string("expected bridge_hello"));
  FolderInfo info;
  auto device_id = text_member(frame, "deviceId");
  // An empty deviceId is refused like a missing one, since the id keys folders_ and the API paths.
  if (!device_id || device_id->empty()) return tl::unexpected(std::string("bridge_hello without deviceId"));
  info.device_id = *device_id;
  info.label = text_member(frame, "label").value_or("");
  info.folder_name = text_member(frame, "folderName").value_or("");
  info.host_id = text_member(frame, "hostId");
  info.instance_id = text_member(frame, "instanceId");
  // Items of "capabilities" that are not strings are skipped, not rejected.
  if (auto it = frame.find("capabilities"); it != frame.end() && it->value().is_array()) {
    for (const auto& item : it->value().get_array())
      if (item.is_string()) info.capabilities.emplace_back(item.get_string());
  }
  return info;
}

// A capacity of 0 becomes 1, so record always has an event left to hand to the listener.
Hub::Hub(bool refuse_device_conflicts, std::size_t event_capacity)
    : refuse_device_conflicts_(refuse_device_conflicts),
      event_capacity_(event_capacity == 0 ? 1 : event_capacity) {}

bool Hub::admit(std::uint64_t connection, FolderInfo info, Link link) {
  std::string device_id = info.device_id;
  if (auto it = folders_.find(device_id); it != folders_.end()) {
    if (refuse_device_conflicts_) {
      record("refused", device_id, boost::json::object{{"reason", kDeviceConflict}});
      return false;
    }
    record("replaced", device_id, boost::json::object{{"connection", it->second.connection}});
    // The entry is erased before the old link's close is called; the old connection's own leave
    // later sees a different connection number and leaves the new entry alone.
    auto old = std::move(it->second.link);
    folders_.erase(it);
    if (old.close) old.close(1000, "replaced");
  }
  // The event data is copied out before info is moved into the map.
  boost::json::object data{
      {"label", info.label}, {"folderName", info.folder_name}, {"connection", connection}};
  folders_.emplace(device_id, Folder{connection, std::move(info), std::move(link)});
  record("connected", device_id, std::move(data));
  return true;
}

void Hub::leave(std::uint64_t connection, const std::string& device_id) {
  auto it = folders_.find(device_id);
  // A connection replaced by a newer one no longer owns the entry, so its leave does nothing.
  if (it == folders_.end() || it->second.connection != connection) return;
  folders_.erase(it);
  record("disconnected", device_id, boost::json::object{{"connection", connection}});
}

void Hub::on_frame(const std::string& device_id, const boost::json::object& frame) {
  auto type = text_member(frame, "type").value_or("");
  if (type == "bridge_result") {
    // A missing reqId or result becomes JSON null; a result whose reqId matches no waiting request
    // is only recorded.
    boost::json::value req_id = nullptr;
    if (auto it = frame.find("reqId"); it != frame.end()) req_id = it->value();
    boost::json::value result = nullptr;
    if (auto it = frame.find("result"); it != frame.end()) result = it->value();
    record("result", device_id, boost::json::object{{"reqId", req_id}, {"result", result}});
    if (auto it = pending_.find(req_key(req_id)); it != pending_.end()) {
      it->second.send(result);
      pending_.erase(it);
    }
    return;
  }
  if (type == "bridge_event") {
    record("event", device_id, frame);
    return;
  }
  record("frame", device_id, frame);
}

tl::expected<Hub::Sent, std::string> Hub::send_request(const std::string& device_id,
                                                       boost::json::object request) {
  auto folder = folders_.find(device_id);
  if (folder == folders_.end()) return tl::unexpected("folder not connected: " + device_id);
  boost::json::value req_id;
  if (auto it = request.find("reqId"); it != request.end()) {
    req_id = it->value();
    request.erase(it);
  } else {
    // Generated ids run "dev-1", "dev-2", …; next_req_ only grows within a run.
    req_id = "dev-" + std::to_string(++next_req_);
  }
  // "type" and "reqId" are kept out of the recorded request; exec_frame sets both on the frame
  // itself.
  request.erase("type");
  auto key = req_key(req_id);
  if (pending_.count(key) != 0) return tl::unexpected("a request with this reqId is waiting: " + key);
  auto [sender, receiver] = async::one_shot<boost::json::value>();
  // The sender is parked before the frame is queued, so a result is never looked up before its
  // entry exists.
  pending_.emplace(key, std::move(sender));
  record("request", device_id, boost::json::object{{"reqId", req_id}, {"request", request}});
  folder->second.link.send(exec_frame(request, req_id));
  return Sent{std::move(req_id), std::move(receiver)};
}

// Dropping the sender ends the wait; a result arriving later finds no entry and is only recorded.
void Hub::forget(const boost::json::value& req_id) { pending_.erase(req_key(req_id)); }

bool Hub::send_frame(const std::string& device_id, std::string text) {
  auto folder = folders_.find(device_id);
  if (folder == folders_.end()) return false;
  // The event shows the frame parsed when it is JSON, else the raw text as a string.
  record("sent", device_id, json::parse(text).value_or(boost::json::value(text)));
  folder->second.link.send(std::move(text));
  return true;
}

boost::json::object Hub::folders() const {
  boost::json::array list;
  // std::map order, so folders are listed sorted by device id.
  for (const auto& [id, folder] : folders_) {
    boost::json::array capabilities;
    for (const auto& c : folder.info.capabilities) capabilities.emplace_back(c);
    boost::json::object item{{"id", id},
                             {"label", folder.info.label},
                             {"folderName", folder.info.folder_name},
                             {"capabilities", std::move(capabilities)},
                             {"connection", folder.connection}};
    // hostId and instanceId appear only when the hello carried them.
    if (folder.info.host_id) item["hostId"] = *folder.info.host_id;
    if (folder.info.instance_id) item["instanceId"] = *folder.info.instance_id;
    list.emplace_back(std::move(item));
  }
  return boost::json::object{{"folders", std::move(list)}};
}

void Hub::record(std::string_view kind, std::string_view device_id, boost::json::value data) {
  // seq_ starts at 1 and never resets, so numbers keep rising after old events are dropped.
  events_.push_back(boost::json::object{
      {"seq", ++seq_}, {"time", now_ms()}, {"kind", kind}, {"folder", device_id}, {"data", std::move(data)}});
  while (events_.size() > event_capacity_) events_.pop_front();
  if (listener_) listener_(events_.back());
}

boost::json::object Hub::events(std::uint64_t since) const {
  boost::json::array list;
  for (const auto& event : events_)
    if (event.at("seq").to_number<std::uint64_t>() > since) list.push_back(event);
  return boost::json::object{{"events", std::move(list)}, {"next", seq_}};
}

}  // namespace skw::devserver
