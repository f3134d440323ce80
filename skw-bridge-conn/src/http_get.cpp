/*
 * Performs a single HTTP/1.1 GET over plain TCP or TLS and returns its status and body, racing the
 * whole exchange against one timer. `fetch` starts `run_fetch`, which parses the URL, derives
 * host, port and target, opens the connection through the transport helpers and hands the stream
 * to `exchange`. `exchange` sends the request and reads the header first, so a redirect is refused
 * before any body is read, then reads the body under `kFetchBodyLimit`. Every failure comes back
 * as a text instead of an exception. The TLS configuration is built once in `create` and shared by
 * every fetch.
 */
#include "skw-bridge-conn/src/http_get.h"

#include "skw-bridge-conn/src/transport_impl.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace skw {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

// Each awaited operation returns its error code alongside its result instead of throwing, so every
// step can turn a failure into a text.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

template <typename Stream>
asio::awaitable<tl::expected<HttpResponse, std::string>> exchange(Stream& stream, std::string host,
                                                                  std::string target) {
  // 11 is Beast's encoding of HTTP/1.1.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  auto [write_ec, written] = co_await http::async_write(stream, request, kAwait);
  if (write_ec) co_return tl::unexpected("request not sent: " + write_ec.message());

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Set before any read, so a body longer than 65536 bytes makes the body read fail instead of
  // growing the string.
  parser.body_limit(kFetchBodyLimit);
  auto [header_ec, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (header_ec) co_return tl::unexpected("no response: " + header_ec.message());
  unsigned status = parser.get().result_int();
  // Checked between header and body, so a redirect is reported without reading its body, and its
  // target is never followed.
  if (status >= 300 && status <= 399)
    co_return tl::unexpected("redirect not followed: " + std::to_string(status));
  auto [body_ec, body_bytes] = co_await http::async_read(stream, buffer, parser, kAwait);
  if (body_ec) co_return tl::unexpected("body not read: " + body_ec.message());
  co_return HttpResponse{static_cast<std::uint16_t>(status), std::move(parser.get().body())};
}

asio::awaitable<tl::expected<HttpResponse, std::string>> run_fetch(std::shared_ptr<const TlsConfig> tls,
                                                                   std::string url_text) {
  auto url = skw::url::parse(url_text);
  if (!url) co_return tl::unexpected("invalid URL: " + url_text);
  bool secure = url->scheme == "https";
  if ((!secure && url->scheme != "http") || !url->host)
    co_return tl::unexpected("not an HTTP URL: " + url_text);
  std::string host = url->hostname();
  // `hostname()` keeps the brackets of an IPv6 literal; they are stripped for the TCP connect, so
  // "[::1]" becomes "::1", while the Host header keeps them.
  if (url->host->kind == skw::url::HostKind::kIpv6) host = host.substr(1, host.size() - 2);
  // When the URL yields no port, the scheme decides: 443 for https, 80 for http.
  std::uint16_t port = url->port_or_default().value_or(secure ? 443 : 80);
  std::string target = url->pathname() + url->search();

  auto executor = co_await asio::this_coro::executor;
  auto tcp = co_await open_tcp(executor, host, port);
  if (!tcp) co_return tl::unexpected(tcp.error());
  // Plain http skips both the server-name check and TLS.
  if (!secure) co_return co_await exchange(*tcp, host_header_value(*url), std::move(target));
  // Checked only for https and after TCP is open, so an unusable name fails before any handshake
  // starts.
  if (!is_valid_server_name(host)) co_return tl::unexpected("not a valid TLS server name: " + host);
  auto stream = co_await open_tls(std::move(*tcp), *tls, host);
  if (!stream) co_return tl::unexpected(stream.error());
  co_return co_await exchange(*stream, host_header_value(*url), std::move(target));
}

}  // namespace

std::string host_header_value(const url::Url& url) {
  std::string value = url.hostname();
  if (url.port) value += ":" + std::to_string(*url.port);
  return value;
}

tl::expected<HttpFetcher, std::string> HttpFetcher::create(std::chrono::milliseconds time_limit) {
  auto tls = TlsConfig::build();
  if (!tls) return tl::unexpected(tls.error());
  // A TLS build failure passes the builder's error text through unchanged.
  return HttpFetcher(std::move(*tls), time_limit);
}

asio::awaitable<tl::expected<HttpResponse, std::string>> HttpFetcher::fetch(std::string url) const {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, time_limit_);
  // The loser of the race is cancelled and has finished, its connection closed, when this resumes.
  auto outcome = co_await (run_fetch(tls_, std::move(url)) || limit.async_wait(asio::use_awaitable));
  // Index 1 is the timer; if the timer wins, the fetch fails however far it had got.
  if (outcome.index() == 1) co_return tl::unexpected(std::string("time limit reached"));
  co_return std::get<0>(std::move(outcome));
}

}  // namespace skw
