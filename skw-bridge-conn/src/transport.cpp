/*
 * Opens the client side of a folder's connection in stages: NetConnector::connect resolves and
 * connects TCP on a strand, adds TLS for a secure target, and handshake upgrades the resulting
 * ByteStream to a WebSocket. TlsConfig::build makes one OpenSSL client context. The connector
 * holds it by shared pointer and copies that pointer into each TLS ByteStream and then into the
 * WebSocket, so the context lives as long as any stream that uses it. Every step returns failure
 * as a tl::expected text instead of throwing.
 */
#include "skw-bridge-conn/src/transport.h"

#include "skw-bridge-conn/src/transport_impl.h"
#include "skw-platform/src/whatwg_url.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstddef>

namespace skw {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Has external linkage to match the extern declaration in transport.h; build puts it before every
// failure cause.
const std::string_view kTlsConfigFailurePrefix = "TLS 설정 실패: ";

namespace {

// as_tuple turns each completion into a tuple led by the error code, so a co_await never throws
// for I/O failure and every caller checks the code itself.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Largest incoming message the WebSocket accepts.
constexpr std::size_t kMaxIncomingMessage = 64 * 1024 * 1024;

// Takes the earliest queued OpenSSL error, then clears the rest of the thread's queue so a later
// failure does not report a stale entry; a code of 0 means the failing call queued nothing.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// "[::1]" becomes "::1"; text shorter than two characters or lacking either bracket is returned
// unchanged.
std::string strip_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The error-code overload of make_address does not throw; bracketed IPv6 text fails here, so hosts
// must be stripped first.
bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; a plain string literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

template <typename Ws, typename NextLayer>
asio::awaitable<tl::expected<WebSocket, std::string>> run_handshake(NextLayer next_layer,
                                                                    std::shared_ptr<const TlsConfig> tls,
                                                                    std::string host, std::string target,
                                                                    HeaderList headers) {
  Ws ws(std::move(next_layer));
  // The decorator runs on the upgrade request after Beast fills its standard fields; insert adds a
  // field without replacing, so a repeated name yields two fields.
  ws.set_option(
      websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.insert(name, value);
      }));
  // Set before the handshake so the 64 MiB limit holds for every later read on this WebSocket.
  ws.read_message_max(kMaxIncomingMessage);
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, host, target, kAwait);
  if (ec) co_return tl::unexpected("WebSocket handshake failed: " + ec.message());
  // The TLS pointer moves into the Impl, so the context stays alive as long as the WebSocket.
  co_return WebSocket(std::make_unique<WebSocket::Impl>(WebSocket::Impl{std::move(ws), std::move(tls)}));
}

}  // namespace

TlsConfig::TlsConfig(std::unique_ptr<asio::ssl::context> context) : context_(std::move(context)) {}
TlsConfig::~TlsConfig() = default;

tl::expected<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::build() {
  auto failure = [](const std::string& cause) {
    return tl::unexpected(std::string(kTlsConfigFailurePrefix) + cause);
  };
  std::unique_ptr<asio::ssl::context> context;
  try {
    // The context constructor throws when OpenSSL cannot create it; catching turns that into the
    // prefixed failure text.
    context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error& error) {
    return failure(error.code().message());
  }
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return failure(openssl_error_text());
  if (SSL_CTX_set_default_verify_paths(native) != 1) return failure(openssl_error_text());
  // With no callback, the handshake fails whenever the server certificate does not chain to the
  // default trust store; the host or IP check is added per connection in open_tls.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  // new instead of make_shared because the constructor is private.
  return std::shared_ptr<const TlsConfig>(new TlsConfig(std::move(context)));
}

std::string websocket_url(std::string_view bridge_url) {
  if (bridge_url.starts_with("http")) return "ws" + std::string(bridge_url.substr(4));
  return std::string(bridge_url);
}

tl::expected<WsTarget, std::string> ws_target(std::string_view url) {
  auto parsed = skw::url::parse(url);
  if (!parsed) return tl::unexpected(parsed.error());
  if (parsed->scheme != "ws" && parsed->scheme != "wss")
    return tl::unexpected("not a WebSocket URL: " + std::string(url));
  if (!parsed->host || parsed->host->text.empty())
    return tl::unexpected("URL without host: " + std::string(url));
  WsTarget target;
  target.url = std::string(url);
  target.host = strip_brackets(parsed->host->text);
  target.secure = parsed->scheme == "wss";
  target.port = parsed->port_or_default().value_or(target.secure ? 443 : 80);
  return target;
}

ByteStream::ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;
bool ByteStream::secure() const { return std::holds_alternative<TlsStream>(impl_->stream); }

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

asio::awaitable<tl::expected<TcpStream, std::string>> open_tcp(asio::any_io_executor executor,
                                                               std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // An IP literal skips the resolver; an IPv6 literal must come without brackets, as
  // WsTarget::host does.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_ec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service, kAwait);
    if (resolve_ec) co_return tl::unexpected("cannot resolve " + host + ": " + resolve_ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return tl::unexpected("no address for " + host);
  TcpStream stream(asio::make_strand(executor));
  // The range overload tries the endpoints in order and stops at the first that connects.
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, kAwait);
  if (connect_ec) co_return tl::unexpected("cannot connect to " + host + ": " + connect_ec.message());
  boost::system::error_code ignored;
  // A failure here is dropped on purpose, so the connection goes on without TCP_NODELAY.
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return stream;
}

bool is_valid_server_name(std::string_view host) {
  if (is_ip_address(std::string(host))) return true;
  // Exactly one trailing dot is removed: "a.b." passes, while "a.." leaves "a." and fails on its
  // empty last label.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // Using <= lets the last label (end == size) be checked; start then becomes size + 1 and ends
  // the loop.
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

asio::awaitable<tl::expected<TlsStream, std::string>> open_tls(TcpStream tcp, const TlsConfig& config,
                                                               std::string host) {
  TlsStream stream(std::move(tcp), config.context());
  SSL* ssl = stream.native_handle();
  // An IP host gets an IP check in the verify parameters and no SNI.
  if (is_ip_address(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      co_return tl::unexpected("TLS setup failed: " + openssl_error_text());
  } else {
    // Partial wildcards such as "f*.example.com" never match; the host goes both into SNI and into
    // the certificate name check.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
      co_return tl::unexpected("TLS setup failed: " + openssl_error_text());
  }
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwait);
  if (ec) co_return tl::unexpected("TLS handshake failed: " + ec.message());
  co_return stream;
}

std::shared_ptr<NetConnector> NetConnector::create() {
  std::shared_ptr<NetConnector> connector(new NetConnector());
  auto tls = TlsConfig::build();
  // A TLS failure does not stop creation; connect later returns the stored text.
  if (tls)
    connector->tls_ = *tls;
  else
    connector->tls_failure_ = tls.error();
  return connector;
}

asio::awaitable<tl::expected<ByteStream, std::string>> NetConnector::connect(WsTarget target) {
  if (tls_failure_) co_return tl::unexpected(*tls_failure_);
  // Only secure targets need a valid server name; a plain target passes any host the resolver
  // accepts.
  if (target.secure && !is_valid_server_name(target.host))
    co_return tl::unexpected("not a valid TLS server name: " + target.host);
  auto executor = co_await asio::this_coro::executor;
  auto tcp = co_await open_tcp(executor, target.host, target.port);
  if (!tcp) co_return tl::unexpected(tcp.error());
  if (!target.secure)
    co_return ByteStream(std::make_unique<ByteStream::Impl>(ByteStream::Impl{std::move(*tcp), nullptr}));
  auto tls = co_await open_tls(std::move(*tcp), *tls_, target.host);
  if (!tls) co_return tl::unexpected(tls.error());
  // tls_ is copied into the Impl so the context outlives this call, even after the connector is
  // released.
  co_return ByteStream(std::make_unique<ByteStream::Impl>(ByteStream::Impl{std::move(*tls), tls_}));
}

asio::awaitable<tl::expected<WebSocket, std::string>> handshake(ByteStream stream, std::string url,
                                                                HeaderList headers) {
  // Headers are checked before the URL is parsed or any byte is sent; an empty name is refused
  // too.
  for (const auto& [name, value] : headers) {
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value))
      co_return tl::unexpected(std::string("invalid handshake header"));
  }
  auto parsed = skw::url::parse(url);
  if (!parsed || !parsed->host) co_return tl::unexpected("invalid WebSocket URL: " + url);
  std::string host = parsed->host_and_port();
  // Path and query form the request target, without any fragment; an empty result becomes "/".
  std::string target = parsed->pathname() + parsed->search();
  if (target.empty()) target = "/";
  auto& impl = stream.impl();
  // The stream's alternative picks the plain or secure WebSocket type; the TLS pointer (null for
  // plain) passes on unchanged.
  if (auto* tcp = std::get_if<TcpStream>(&impl.stream))
    co_return co_await run_handshake<PlainWs>(std::move(*tcp), impl.tls, std::move(host), std::move(target),
                                              std::move(headers));
  co_return co_await run_handshake<SecureWs>(std::move(std::get<TlsStream>(impl.stream)), impl.tls,
                                             std::move(host), std::move(target), std::move(headers));
}

}  // namespace skw
