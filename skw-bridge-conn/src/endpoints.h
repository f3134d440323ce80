#pragma once
// The service address and endpoint discovery: the address the user gave is turned into the bridge
// URL (for folder connections) and the web URL (shown by the companion) by asking the service for
// its desktop configuration. Discovery never fails; whatever goes wrong, it falls back to the
// address itself.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace skw {

inline constexpr std::string_view kDefaultServerAddress = "http://localhost:52416";
// Path of the desktop configuration document below the normalised address.
inline constexpr std::string_view kDesktopConfigPath = "/api/desktop/config";
// Time limit of the configuration fetch.
inline constexpr std::chrono::milliseconds kDiscoveryTimeLimit{5000};

// Start of the text for an address that is not a usable server address.
extern const std::string_view kInvalidAddressPrefix;

struct ServerEndpoints {
  std::string bridge_url;   // base URL of folder connections, without path
  std::string web_url;      // base URL of the web interface, without path
  bool discovered = false;  // the service's configuration supplied usable ports

  bool operator==(const ServerEndpoints&) const = default;
};

// "서버 주소가 올바르지 않습니다: " followed by the address.
[[nodiscard]] std::string invalid_address_text(std::string_view address);

// The address trimmed (ECMAScript trim) and parsed as a URL whose scheme is exactly http or
// https, given as its origin: scheme, "://", the ASCII host (IPv6 in brackets) and ":" with the
// port only when it is not the scheme's default. Path, query, fragment and user information are
// dropped. Failure: the invalid-address text for the address as given.
[[nodiscard]] tl::expected<std::string, std::string> normalize_server_address(std::string_view address);

// The `data` member of a desktop configuration body: the body is decoded as UTF-8 (invalid
// sequences replaced) after a leading byte-order mark, parsed as JSON, and its top-level `data`
// member taken. Null when the body is not JSON, the top level is not an object or has no `data`.
[[nodiscard]] boost::json::value desktop_config_data(std::string_view body);

// The endpoints for an address and the configuration's `data` value (null when there is none).
// `apiPort` and `webPort` must both be whole JSON numbers in 1..65535 (also when written as
// floating point) for the configuration to count; otherwise both URLs are the address's origin and
// `discovered` is false. With usable ports: when they are equal, or the address's port (explicit
// or default) is neither of them, both URLs are the origin; otherwise the user typed one of the
// two ports, and each URL is the scheme, "://", the host and its own port (left out when it is the
// scheme's default). Failure: the invalid-address text.
[[nodiscard]] tl::expected<ServerEndpoints, std::string> resolve_endpoints(std::string_view address,
                                                                           const boost::json::value& config);

// Endpoint discovery for the server address as given: GET the desktop configuration below the
// normalised address within `time_limit` and resolve the endpoints from it. Every failure falls
// back: a fetch that fails, times out or answers outside 200..299 counts as no configuration; an
// address that cannot be normalised (or a TLS configuration that cannot be built) gives the address
// as given for both URLs, not discovered. `time_limit` other than the default is for tests.
[[nodiscard]] boost::asio::awaitable<ServerEndpoints> discover(
    std::string address, std::chrono::milliseconds time_limit = kDiscoveryTimeLimit);

// The one line resolve mode writes (without its line feed): an object with `bridgeUrl`, `webUrl`
// and `discovered`, in that order.
[[nodiscard]] std::string resolve_line(const ServerEndpoints& endpoints);

}  // namespace skw
