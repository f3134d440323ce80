#pragma once
// The plain HTTP/1.1 GET used by endpoint discovery: one request, no redirects, a bounded body and
// one time limit for the whole exchange.

#include "skw-bridge-conn/src/transport.h"
#include "skw-platform/src/whatwg_url.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace skw {

// Time limit of one fetch, from the first connection attempt to the last body byte.
inline constexpr std::chrono::milliseconds kFetchTimeLimit{5000};
// Largest response body read; a longer body fails the fetch.
inline constexpr std::size_t kFetchBodyLimit = 65536;

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // the raw body bytes
};

// The value of the request's only header, Host: the URL's host (IPv6 in brackets), followed by
// ":" and the port when the URL names a port other than its scheme's default.
[[nodiscard]] std::string host_header_value(const url::Url& url);

// Fetches http and https URLs. Holds its own TLS client configuration, so building it fails only
// when that configuration cannot be built ("TLS 설정 실패: …").
class HttpFetcher {
 public:
  [[nodiscard]] static tl::expected<HttpFetcher, std::string> create(
      std::chrono::milliseconds time_limit = kFetchTimeLimit);

  // GET `url` (http or https): connect to the URL's host and port (80 or 443 unless given), TLS
  // with the host as server name for https, one request with the path and query as target and
  // only the Host header. A redirect status (300..399), a body over `kFetchBodyLimit` bytes, any
  // connection, TLS or protocol failure, and reaching the time limit are failures. Whatever ends
  // the fetch, its connection is closed before this returns.
  [[nodiscard]] boost::asio::awaitable<tl::expected<HttpResponse, std::string>> fetch(std::string url) const;

  [[nodiscard]] std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  HttpFetcher(std::shared_ptr<const TlsConfig> tls, std::chrono::milliseconds time_limit)
      : tls_(std::move(tls)), time_limit_(time_limit) {}

  std::shared_ptr<const TlsConfig> tls_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace skw
