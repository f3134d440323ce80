#pragma once
// The HTTP endpoints of the devserver apart from the WebSocket upgrade: the desktop
// configuration, the console page and the console's JSON API.
//
//   GET  /api/desktop/config             {"data":{"apiPort":…,"webPort":…}}
//   GET  /                               the console page
//   GET  /api/folders                    connected folders
//   POST /api/folders/{id}/requests      body: a request object ("kind", "path", …); answers
//                                        {"reqId":…,"result":…} when the result arrives
//                                        (?timeoutMs=N limits the wait)
//   POST /api/folders/{id}/frames        body: any frame object, sent as it is
//   GET  /api/events?since=N             recent events after sequence number N
//
// The console API reads and writes the user's folders, so other web sites must not reach it
// through the user's browser: the console's requests must name a loopback host (or the listen
// address) in "Host" (no DNS rebinding), an "Origin" when present must be that same host, and
// POST bodies must be sent as application/json (which a cross-site form or simple request cannot).

#include "tools/skw-devserver/src/hub.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace skw::devserver {

struct ApiRequest {
  std::string method;  // "GET", "POST", …
  std::string target;  // path and query
  std::string body;
  std::string host;          // "Host" header
  std::string origin;        // "Origin" header, empty when absent
  std::string content_type;  // "Content-Type" header, empty when absent
};

struct ApiResponse {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

struct ApiSettings {
  std::uint16_t api_port = 0;
  std::uint16_t web_port = 0;
  std::uint64_t request_timeout_ms = 300000;
  std::string listen_address = "127.0.0.1";
};

// Answers one request. Only a request to a folder waits (for its result or the time limit).
boost::asio::awaitable<ApiResponse> handle_api(Hub& hub, const ApiSettings& settings, ApiRequest request);

// The refusal of a console request from elsewhere, or nothing (see above).
[[nodiscard]] std::optional<ApiResponse> foreign_request_refusal(const ApiSettings& settings,
                                                                 const ApiRequest& request);

// Decodes %XX escapes; nothing when an escape is malformed.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace skw::devserver
