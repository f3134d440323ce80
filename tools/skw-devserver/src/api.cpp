/*
 * Serves the dev server's HTTP API. handle_api splits the target into path and query, routes by
 * method and path, and returns an ApiResponse with status, content type and body. Every body is
 * JSON except the console page. All /api/ paths except /api/desktop/config must first pass the
 * Host, Origin and content-type checks in foreign_request_refusal. POST /api/folders/<id>/requests
 * forwards a JSON object through the Hub and waits up to a timeout for the result, while POST
 * /api/folders/<id>/frames sends a frame without waiting.
 */
#include "tools/skw-devserver/src/api.h"

#include "tools/skw-devserver/src/console_page.h"

#include "skw-platform/src/json.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <chrono>

namespace skw::devserver {

namespace asio = boost::asio;

namespace {

ApiResponse json_response(unsigned status, const boost::json::value& value) {
  return ApiResponse{status, "application/json", json::write_ordered(value)};
}

ApiResponse error_response(unsigned status, std::string_view message) {
  return json_response(status, boost::json::object{{"error", message}});
}

// The name must match exactly and is not decoded; only the value is percent-decoded. Example:
// "a=1&timeoutMs=50" with name timeoutMs gives "50". A matching pair without '=' gives "", and a
// matching value with a bad escape gives nothing, just like an absent name.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Rejects empty text, signs, trailing characters and values above 2^64-1, so "12a" and "-1" give
// nothing.
std::optional<std::uint64_t> to_u64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The result of a request, or nothing when the limit came first or the wait was given up.
asio::awaitable<std::optional<boost::json::value>> wait_result(Hub::Sent& sent,
                                                               std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (sent.result.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer completed first, and the race then cancelled the receive.
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<ApiResponse> post_request(Hub& hub, const ApiSettings& settings, const std::string& device_id,
                                          std::string_view query, const std::string& body) {
  // The body is validated before the timeout or the connection is examined, so malformed JSON gets
  // 400 even for a disconnected folder.
  auto request = json::parse_object(body);
  if (!request) co_return error_response(400, "the body must be one JSON object");
  auto timeout = settings.request_timeout_ms;
  if (auto given = query_value(query, "timeoutMs")) {
    auto number = to_u64(given);
    if (!number || *number == 0) co_return error_response(400, "invalid timeoutMs");
    timeout = *number;
  }
  if (!hub.connected(device_id)) co_return error_response(404, "folder not connected: " + device_id);
  auto sent = hub.send_request(device_id, std::move(*request));
  // connected() already ruled out 404 above, so a refusal here is reported as 409 with the hub's
  // error text.
  if (!sent) co_return error_response(409, sent.error());
  auto result = co_await wait_result(*sent, std::chrono::milliseconds(timeout));
  if (!result) {
    // After a timeout the request id is passed to hub.forget, and the 504 body also reports it.
    hub.forget(sent->req_id);
    co_return json_response(
        504, boost::json::object{{"error", "no result within " + std::to_string(timeout) + " ms"},
                                 {"reqId", sent->req_id}});
  }
  co_return json_response(200, boost::json::object{{"reqId", sent->req_id}, {"result", std::move(*result)}});
}

// The host part of a "Host" header ("[::1]:80" → "[::1]", "localhost:80" → "localhost").
std::string_view host_name(std::string_view host) {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// ASCII only, which makes the Host and Origin comparisons case-insensitive for ASCII letters.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<ApiResponse> foreign_request_refusal(const ApiSettings& settings, const ApiRequest& request) {
  auto name = lower(host_name(request.host));
  const bool known = name == "127.0.0.1" || name == "localhost" || name == "[::1]" ||
                     name == settings.listen_address || name == "[" + settings.listen_address + "]";
  if (!known) return error_response(403, "unknown Host: " + request.host);
  if (!request.origin.empty() && lower(request.origin) != "http://" + lower(request.host) &&
      lower(request.origin) != "https://" + lower(request.host))
    return error_response(403, "cross-origin request refused: " + request.origin);
  if (request.method != "GET" && !lower(request.content_type).starts_with("application/json"))
    return error_response(415, "send the body as application/json");
  return std::nullopt;
}

// Each '%' needs two hex digits after it: "a%2Fb" gives "a/b", while "a%2" and "%zz" give nothing.
// Decoded bytes are not decoded again, so "%2541" gives "%41", and '+' stays '+'.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

asio::awaitable<ApiResponse> handle_api(Hub& hub, const ApiSettings& settings, ApiRequest request) {
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find('?'));
  // The query is everything after the first '?', or empty when there is none.
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  // Answered before the foreign-request check, so any Host or Origin can read the two ports.
  if (get && path == "/api/desktop/config")
    co_return json_response(
        200, boost::json::object{{"data", boost::json::object{{"apiPort", settings.api_port},
                                                              {"webPort", settings.web_port}}}});
  if (path.starts_with("/api/") && path != "/api/desktop/config") {
    if (auto refusal = foreign_request_refusal(settings, request)) co_return std::move(*refusal);
  }
  // The console page lies outside /api/, so it never passes through the foreign-request check.
  if (get && (path == "/" || path == "/index.html"))
    co_return ApiResponse{200, "text/html; charset=utf-8", std::string(kConsolePage)};
  if (get && path == "/api/folders") co_return json_response(200, hub.folders());
  if (get && path == "/api/events") {
    auto since = query_value(query, "since");
    // A missing `since` counts as 0, while a present but unparsable one is refused with 400.
    auto number = since ? to_u64(since) : std::optional<std::uint64_t>(0);
    if (!number) co_return error_response(400, "invalid since");
    co_return json_response(200, hub.events(*number));
  }
  constexpr std::string_view kFolders = "/api/folders/";
  if (post && path.starts_with(kFolders)) {
    auto rest = path.substr(kFolders.size());
    // rfind splits at the last slash, so the id may contain raw or encoded slashes. Example:
    // "a%2Fb/requests" gives id "a/b" and action "requests", and "a/b/frames" gives id "a/b".
    auto slash = rest.rfind('/');
    if (slash != std::string_view::npos) {
      auto device_id = percent_decode(rest.substr(0, slash));
      auto action = rest.substr(slash + 1);
      if (!device_id || device_id->empty()) co_return error_response(400, "invalid folder id");
      if (action == "requests")
        co_return co_await post_request(hub, settings, *device_id, query, request.body);
      if (action == "frames") {
        auto frame = json::parse_object(request.body);
        if (!frame) co_return error_response(400, "the body must be one JSON object");
        // The frame is written out again with sorted keys before it is sent. A false result from
        // send_frame is reported as 404.
        if (!hub.send_frame(*device_id, json::write_sorted(*frame)))
          co_return error_response(404, "folder not connected: " + *device_id);
        co_return json_response(200, boost::json::object{{"sent", true}});
      }
    }
  }
  // A method other than GET or POST reaches this only outside /api/; under /api/ the content-type
  // check has already refused it with 415 unless it declared JSON.
  if (!get && !post) co_return error_response(405, "method not allowed");
  co_return error_response(404, "not found");
}

}  // namespace skw::devserver
