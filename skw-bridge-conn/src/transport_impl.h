#pragma once
// The Beast and OpenSSL types behind the transport's opaque streams, and the TCP and TLS steps
// shared by the connector and the plain HTTP fetcher. Included only by the transport's own .cpp
// files (transport, session, http_get): it pulls in Beast.

#include "skw-bridge-conn/src/transport.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <variant>

namespace skw {

using TcpStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<TcpStream>;
using PlainWs = boost::beast::websocket::stream<TcpStream>;
using SecureWs = boost::beast::websocket::stream<TlsStream>;

struct ByteStream::Impl {
  std::variant<TcpStream, TlsStream> stream;
  std::shared_ptr<const TlsConfig> tls;  // kept alive as long as a TLS stream uses it
};

struct WebSocket::Impl {
  std::variant<PlainWs, SecureWs> ws;
  std::shared_ptr<const TlsConfig> tls;
};

// Resolves host and port (an IP literal is used as it is), tries each address in order until one
// TCP connection succeeds and enables TCP_NODELAY (a failure of that is ignored). The stream runs
// on a strand of `executor`.
[[nodiscard]] boost::asio::awaitable<tl::expected<TcpStream, std::string>> open_tcp(
    boost::asio::any_io_executor executor, std::string host, std::uint16_t port);

// Whether the host (without IPv6 brackets) is an IP address or a valid DNS name for TLS.
[[nodiscard]] bool is_valid_server_name(std::string_view host);

// TLS over the TCP stream with the configuration: server name indication for a DNS name (never
// for an IP address), the certificate checked against the host name or IP address, then the
// client handshake.
[[nodiscard]] boost::asio::awaitable<tl::expected<TlsStream, std::string>> open_tls(TcpStream tcp,
                                                                                    const TlsConfig& config,
                                                                                    std::string host);

}  // namespace skw
