#pragma once
// The devserver's state: connected folders, requests waiting for their results and the recent
// events shown by the console. Everything runs on the server's single thread, so the hub has no
// locks; connections reach their sockets through the callbacks they register.

#include "skw-platform/src/async.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::devserver {

// What a folder's hello said about it.
struct FolderInfo {
  std::string device_id;  // the folder's id in the console and the API
  std::string label;
  std::string folder_name;
  std::optional<std::string> host_id;
  std::optional<std::string> instance_id;
  std::vector<std::string> capabilities;
};

// A connection's way to its socket: queue a text frame, or close with a code and reason.
struct Link {
  std::function<void(std::string)> send;
  std::function<void(unsigned short, std::string)> close;
};

// Parses a "bridge_hello" frame; an error text when it is not one or lacks a device id.
[[nodiscard]] tl::expected<FolderInfo, std::string> parse_hello(const boost::json::object& frame);

class Hub {
 public:
  Hub(bool refuse_device_conflicts, std::size_t event_capacity);

  // A number that tells connections apart.
  std::uint64_t new_connection() { return ++connections_; }

  // Admits a connection after its hello. When the device is already connected: false when device
  // conflicts are refused, otherwise the older connection is closed and replaced.
  [[nodiscard]] bool admit(std::uint64_t connection, FolderInfo info, Link link);
  // A connection ended; the folder is removed if that connection still holds it.
  void leave(std::uint64_t connection, const std::string& device_id);

  // Handles a frame a folder's connection received after its hello.
  void on_frame(const std::string& device_id, const boost::json::object& frame);

  // A request handed to a folder; `result` delivers the "result" member of its "bridge_result".
  struct Sent {
    boost::json::value req_id;
    async::OneShotReceiver<boost::json::value> result;
  };
  // Sends `request` as a "bridge_exec" frame. Its "reqId" is kept when it has one, otherwise a new
  // one is made. Fails when the folder is not connected or the reqId is already waiting.
  [[nodiscard]] tl::expected<Sent, std::string> send_request(const std::string& device_id,
                                                             boost::json::object request);
  // Stops waiting for a request's result (the caller gave up).
  void forget(const boost::json::value& req_id);
  // Sends a frame as it is (notices, errors). False when the folder is not connected.
  [[nodiscard]] bool send_frame(const std::string& device_id, std::string text);

  // {"folders":[{"id","label","folderName","hostId","instanceId","capabilities","connection"}…]}
  [[nodiscard]] boost::json::object folders() const;
  [[nodiscard]] bool connected(const std::string& device_id) const { return folders_.count(device_id) != 0; }

  // Adds a console event: {"seq","time","kind","folder","data"}.
  void record(std::string_view kind, std::string_view device_id, boost::json::value data);
  // Called with every event as it is recorded (the server prints them).
  void set_listener(std::function<void(const boost::json::object&)> listener) {
    listener_ = std::move(listener);
  }
  // {"events":[…events with seq > since…],"next":seq of the last event}
  [[nodiscard]] boost::json::object events(std::uint64_t since) const;

 private:
  struct Folder {
    std::uint64_t connection;
    FolderInfo info;
    Link link;
  };
  bool refuse_device_conflicts_;
  std::size_t event_capacity_;
  std::uint64_t connections_ = 0;
  std::uint64_t next_req_ = 0;
  std::uint64_t seq_ = 0;
  std::map<std::string, Folder> folders_;
  std::map<std::string, async::OneShotSender<boost::json::value>> pending_;  // by serialised reqId
  std::deque<boost::json::object> events_;
  std::function<void(const boost::json::object&)> listener_;
};

}  // namespace skw::devserver
