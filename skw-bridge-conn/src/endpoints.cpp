/*
 * Turns a user's server address into bridge and web base URLs. parse_server_url validates the
 * address, discover fetches the desktop configuration from the normalised origin,
 * desktop_config_data extracts its data member, and resolve_endpoints picks ports from apiPort and
 * webPort. Every failure on discover's path still ends in a result: the address as given for both
 * URLs, or the origin with discovered false. resolve_line serialises the final endpoints for
 * resolve mode.
 */
#include "skw-bridge-conn/src/endpoints.h"

#include "skw-bridge-conn/src/http_get.h"
#include "skw-bridge-core/src/js_text.h"
#include "skw-platform/src/json.h"
#include "skw-platform/src/whatwg_url.h"

#include <boost/json/object.hpp>

#include <cmath>
#include <cstdint>
#include <optional>

namespace skw {

const std::string_view kInvalidAddressPrefix = "서버 주소가 올바르지 않습니다: ";

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The address parsed as an http or https URL.
tl::expected<url::Url, std::string> parse_server_url(std::string_view address) {
  // The trimmed text is parsed, but the error text carries the address untrimmed, and a URL
  // without a host or with any scheme besides http and https is refused.
  auto parsed = url::parse(js_trim(address));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host)
    return tl::unexpected(invalid_address_text(address));
  return *std::move(parsed);
}

// A usable port: a JSON number with a whole value in 1..65535.
std::optional<std::uint16_t> usable_port(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  double number = 0;
  if (value->is_int64()) {
    number = static_cast<double>(value->get_int64());
  } else if (value->is_uint64()) {
    number = static_cast<double>(value->get_uint64());
  } else if (value->is_double()) {
    number = value->get_double();
  } else {
    return std::nullopt;
  }
  // Integers go through double so one check covers all three JSON forms: 8080 and 8080.0 pass,
  // while 8080.5, 0 and 65536 fail, and NaN fails the first comparison.
  if (!(number > 0 && number < 65536) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

const boost::json::value* member(const boost::json::value& config, std::string_view name) {
  const auto* object = config.if_object();
  return object ? object->if_contains(name) : nullptr;
}

std::string base_url(const url::Url& url, std::uint16_t port, std::uint16_t default_port) {
  std::string text = url.scheme + "://" + url.hostname();
  if (port != default_port) text += ":" + std::to_string(port);
  return text;
}

ServerEndpoints fallback(const std::string& address) { return {address, address, false}; }

}  // namespace

std::string invalid_address_text(std::string_view address) {
  return std::string(kInvalidAddressPrefix) + std::string(address);
}

tl::expected<std::string, std::string> normalize_server_address(std::string_view address) {
  auto url = parse_server_url(address);
  if (!url) return tl::unexpected(url.error());
  return url->origin();
}

boost::json::value desktop_config_data(std::string_view body) {
  // Only a leading byte-order mark is removed before parsing, and a body that is not JSON yields
  // null rather than an error.
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  auto document = json::parse(body);
  if (!document) return nullptr;
  const auto* data = member(*document, "data");
  return data ? *data : boost::json::value(nullptr);
}

tl::expected<ServerEndpoints, std::string> resolve_endpoints(std::string_view address,
                                                             const boost::json::value& config) {
  auto url = parse_server_url(address);
  if (!url) return tl::unexpected(url.error());
  std::string origin = url->origin();
  std::uint16_t default_port = url->scheme == "https" ? 443 : 80;
  std::uint16_t current_port = url->port.value_or(default_port);

  auto api_port = usable_port(member(config, "apiPort"));
  auto web_port = usable_port(member(config, "webPort"));
  if (!api_port || !web_port) return ServerEndpoints{origin, origin, false};
  if (*api_port == *web_port || (current_port != *api_port && current_port != *web_port))
    return ServerEndpoints{origin, origin, true};
  return ServerEndpoints{base_url(*url, *api_port, default_port), base_url(*url, *web_port, default_port),
                         true};
}

boost::asio::awaitable<ServerEndpoints> discover(std::string address, std::chrono::milliseconds time_limit) {
  auto fetcher = HttpFetcher::create(time_limit);
  if (!fetcher) co_return fallback(address);
  auto origin = normalize_server_address(address);
  if (!origin) co_return fallback(address);

  boost::json::value config = nullptr;
  auto response = co_await fetcher->fetch(*origin + std::string(kDesktopConfigPath));
  // A failed or non-2xx fetch leaves config null, which resolve_endpoints treats as no
  // configuration, giving the origin for both URLs, not discovered.
  if (response && response->status >= 200 && response->status <= 299)
    config = desktop_config_data(response->body);

  auto endpoints = resolve_endpoints(*origin, config);
  if (!endpoints) co_return fallback(address);
  co_return *std::move(endpoints);
}

std::string resolve_line(const ServerEndpoints& endpoints) {
  std::string line = "{\"bridgeUrl\":";
  json::append_quoted(line, endpoints.bridge_url);
  line += ",\"webUrl\":";
  json::append_quoted(line, endpoints.web_url);
  line += ",\"discovered\":";
  line += endpoints.discovered ? "true" : "false";
  line += "}";
  return line;
}

}  // namespace skw
