#pragma once
// The bytes of a folder's connection: the WebSocket target derived from the bridge URL, the shared
// TLS client configuration, the connector that opens TCP (and TLS) to a target, and the WebSocket
// opening handshake. The session that runs on the opened WebSocket is in session.h.
//
// The stream types are opaque here so that this header stays light; the Beast types behind them
// live in transport_impl.h, which only the transport's own .cpp files include.

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace skw {

// Failure text of a TLS configuration that cannot be built; the cause follows it.
extern const std::string_view kTlsConfigFailurePrefix;

// The TLS client configuration: TLS 1.2 and 1.3 only, server certificates verified against the
// system's trust store (OpenSSL's default verify paths, so SSL_CERT_FILE and SSL_CERT_DIR apply),
// no client certificate, no ALPN. Built once per use site and shared read-only; each connection
// adds the server name (SNI) and the host-name check for its own host.
class TlsConfig {
 public:
  // The configuration, or "TLS 설정 실패: " followed by the cause.
  [[nodiscard]] static tl::expected<std::shared_ptr<const TlsConfig>, std::string> build();

  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // The OpenSSL context behind the configuration (not changed after `build`).
  boost::asio::ssl::context& context() const { return *context_; }

 private:
  explicit TlsConfig(std::unique_ptr<boost::asio::ssl::context> context);
  std::unique_ptr<boost::asio::ssl::context> context_;
};

// The WebSocket URL of a bridge URL: a bridge URL that starts with "http" gets "ws" in place of
// those four letters ("http:" → "ws:", "https:" → "wss:"); any other text is kept as it is. No
// path is added.
[[nodiscard]] std::string websocket_url(std::string_view bridge_url);

// Where a folder's WebSocket connects.
struct WsTarget {
  std::string url;  // the WebSocket URL as given
  // Host name or IP address as used for name resolution and TLS: without the brackets of an IPv6
  // address.
  std::string host;
  std::uint16_t port = 0;  // the URL's port, else 80 for ws and 443 for wss
  bool secure = false;     // wss

  bool operator==(const WsTarget&) const = default;
};

// The target of a WebSocket URL: the scheme must be exactly "ws" or "wss" and the URL must have a
// host. The failure text is for the caller's own report (it reports the bridge URL, not this).
[[nodiscard]] tl::expected<WsTarget, std::string> ws_target(std::string_view url);

// An open connection to a target: TCP, or TLS over TCP for a secure target. Move-only.
class ByteStream {
 public:
  struct Impl;
  explicit ByteStream(std::unique_ptr<Impl> impl);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  [[nodiscard]] bool secure() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A WebSocket after a successful opening handshake, ready for a `Session`. Move-only.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens connections for the folders' WebSockets. One connector serves every connection of the
// process and is shared read-only.
class Connector {
 public:
  virtual ~Connector() = default;

  // TCP to the target (and TLS for a secure one). The failure text describes the I/O failure;
  // callers treat every failure alike.
  virtual boost::asio::awaitable<tl::expected<ByteStream, std::string>> connect(WsTarget target) = 0;
};

// The connector of the helper: resolves the host, tries its addresses in order, enables
// TCP_NODELAY and, for a secure target, runs the TLS handshake with its configuration, the host as
// server name and the host-name check.
class NetConnector final : public Connector {
 public:
  // Builds the TLS configuration. When that fails the connector is still made, keeps the failure
  // text and refuses every connection with it before any network activity.
  [[nodiscard]] static std::shared_ptr<NetConnector> create();

  // "TLS 설정 실패: …" when the TLS configuration could not be built.
  [[nodiscard]] const std::optional<std::string>& tls_failure() const { return tls_failure_; }

  boost::asio::awaitable<tl::expected<ByteStream, std::string>> connect(WsTarget target) override;

 private:
  NetConnector() = default;
  std::shared_ptr<const TlsConfig> tls_;
  std::optional<std::string> tls_failure_;
};

// Extra request headers of the opening handshake, as (name, value) pairs.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The WebSocket opening handshake for `url` on the stream, with the client's standard headers
// plus `headers` as given (no subprotocol, no extension). A header whose name or value holds a
// CR, LF or NUL is refused before anything is sent, so a header value cannot add request lines.
[[nodiscard]] boost::asio::awaitable<tl::expected<WebSocket, std::string>> handshake(ByteStream stream,
                                                                                     std::string url,
                                                                                     HeaderList headers);

}  // namespace skw
