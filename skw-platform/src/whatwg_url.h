#pragma once
// URL parsing and serialisation following the WHATWG URL Standard's basic URL parser, for
// absolute URLs (no base URL). Parsing is safe for untrusted text: it never throws, and a text
// that is not a URL gives a failure value.

#include "skw-platform/src/whatwg_url_host.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::url {

// Failure text of `parse`, worded as Node's URL constructor words it.
inline constexpr std::string_view kInvalidUrl = "Invalid URL";

// A parsed URL. Every text member is ASCII: non-ASCII input is percent-encoded or, in domains,
// converted to punycode.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  bool has_opaque_path = false;       // "mailto:x", "javascript:..." and other non-hierarchical URLs
  std::string opaque_path;            // the path when has_opaque_path
  std::vector<std::string> path;      // the path segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file.
  [[nodiscard]] bool is_special() const;
  // 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
  [[nodiscard]] std::optional<std::uint16_t> default_port() const;
  // The explicit port, else the scheme's default port.
  [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;

  // The getters of the URL API (as Node's URL object has them).
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string protocol() const;       // scheme followed by ":"
  [[nodiscard]] std::string hostname() const;       // host text, "" without a host
  [[nodiscard]] std::string host_and_port() const;  // hostname, then ":" and the port when there is one
  [[nodiscard]] std::string port_text() const;      // decimal port or ""
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;  // "?" and the query, or "" when the query is absent or empty
  [[nodiscard]] std::string hash() const;    // "#" and the fragment, or "" when absent or empty
  // ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and ftp
  // (and for blob URLs wrapping an http or https URL); "null" for every other URL.
  [[nodiscard]] std::string origin() const;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) as an absolute URL.
[[nodiscard]] tl::expected<Url, std::string> parse(std::string_view input);

}  // namespace skw::url
