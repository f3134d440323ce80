/*
 * Tests the WebSocket transport: rewriting and parsing URLs into a target, building the TLS setup,
 * the opening handshake against local test servers, connector failures and server-name checks, and
 * secure connections checked against a test certificate authority. Most tests run a coroutine on a
 * fresh io_context through run_io_test, against a test server whose port is read with port(). They
 * connect with the local open helper, which chains ws_target, NetConnector::connect and handshake
 * and stops at the first failure. The SecureTransport fixture hands its CA to trust_only in SetUp,
 * so each exchange call shows whether a certificate from that CA, or from another one, is accepted
 * for a host.
 */
#include "skw-bridge-conn/src/transport.h"

#include "skw-bridge-conn/src/session.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw {
namespace {

using namespace std::chrono_literals;
using testing::run_io_test;
using testing::within;
using testing::WsPeer;
using testing::WsTestServer;

// Only a lowercase "http" prefix is swapped. "httpx" becoming "wsx" shows a prefix replacement,
// not a scheme parse; other schemes and "HTTP" pass through unchanged.
TEST(WebsocketUrl, SwapsHttpForWs) {
  EXPECT_EQ(websocket_url("http://localhost:52416"), "ws://localhost:52416");
  EXPECT_EQ(websocket_url("https://example.com:8443"), "wss://example.com:8443");
  EXPECT_EQ(websocket_url("httpx://a"), "wsx://a");
  EXPECT_EQ(websocket_url("wss://a"), "wss://a");
  EXPECT_EQ(websocket_url("ftp://a"), "ftp://a");
  EXPECT_EQ(websocket_url("HTTP://a"), "HTTP://a");
}

TEST(WsTarget, TakesHostPortAndSecurityFromTheUrl) {
  struct Case {
    std::string url;
    WsTarget want;
  };
  // The url is kept as given, the host is lowercased and stripped of IPv6 brackets, the port
  // defaults to 80 for ws and 443 for wss, and the security flag follows the scheme.
  const Case cases[] = {
      {"wss://example.com:8443", {"wss://example.com:8443", "example.com", 8443, true}},
      {"ws://localhost", {"ws://localhost", "localhost", 80, false}},
      {"wss://Example.COM", {"wss://Example.COM", "example.com", 443, true}},
      {"ws://127.0.0.1:443", {"ws://127.0.0.1:443", "127.0.0.1", 443, false}},
      {"wss://[::1]:9000", {"wss://[::1]:9000", "::1", 9000, true}},
      {"ws://[::1]", {"ws://[::1]", "::1", 80, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = ws_target(c.url);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, c.want);
  }
  EXPECT_EQ(ws_target(websocket_url("https://example.com:8443"))->port, 8443);
  EXPECT_FALSE(ws_target(websocket_url("https://example.com:8443"))->url.empty());
  EXPECT_EQ(ws_target(websocket_url("http://example.com"))->port, 80);
  // Only ws and wss URLs with a host are accepted. The "wsx" that websocket_url makes from "httpx"
  // is refused, and http must be rewritten first.
  for (std::string bad :
       {"ftp://example.com", "wsx://example.com", "http://example.com", "ws:", "not a url", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ws_target(bad));
  }
}

// Building against the machine's trust store is expected to succeed, and a fresh connector reports
// no TLS failure.
TEST(TlsConfig, BuildsWithTheSystemTrustStore) {
  auto config = TlsConfig::build();
  ASSERT_TRUE(config) << config.error();
  auto connector = NetConnector::create();
  EXPECT_FALSE(connector->tls_failure());
}

// Keeps the pairs in the given order, copying each name and value into the list.
HeaderList headers(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  HeaderList list;
  for (const auto& [name, value] : pairs) list.emplace_back(name, value);
  return list;
}

// Connects and runs the opening handshake; the failure text on failure.
boost::asio::awaitable<tl::expected<WebSocket, std::string>> open(std::string url, HeaderList headers) {
  auto connector = NetConnector::create();
  auto target = ws_target(url);
  if (!target) co_return tl::unexpected(target.error());
  auto stream = co_await connector->connect(*target);
  if (!stream) co_return tl::unexpected(stream.error());
  co_return co_await handshake(std::move(*stream), target->url, std::move(headers));
}

TEST(Handshake, SendsTheExtraHeaders) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  std::string port = std::to_string(server.port());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    HeaderList extra = headers({{"Authorization", "Bearer key-1"}, {"X-Extra", "a b"}});
    auto ws = co_await open("ws://127.0.0.1:" + port, extra);
    EXPECT_TRUE(ws) << (ws ? "" : ws.error());
    // The accept is bounded by five seconds. Both the timeout result and the accepted peer inside
    // it are checked before the peer is dereferenced.
    auto peer = co_await within(server.accept(), 5s);
    if (!ws || !peer || !*peer) {
      ADD_FAILURE() << "no connection";
      co_return;
    }
    WsPeer& p = **peer;
    EXPECT_EQ(p.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(p.header("X-Extra"), "a b");
    // Host carries both host and port, taken from the parsed target.
    EXPECT_EQ(p.header("Host"), "127.0.0.1:" + port);
    // The handshake offers no subprotocol and no extensions.
    EXPECT_EQ(p.header("Sec-WebSocket-Protocol"), std::nullopt);
    EXPECT_EQ(p.header("Sec-WebSocket-Extensions"), std::nullopt);
  }());
}

TEST(Handshake, RefusesHeadersThatWouldAddRequestLines) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  std::string port = std::to_string(server.port());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    using Header = std::pair<std::string, std::string>;
    // Each header either embeds CR/LF or NUL in its value, has a newline in its name, or has an
    // empty name, and each must make open fail. The NUL value is built with an explicit length
    // because the C-string constructor would stop at the NUL.
    const std::vector<Header> bad = {
        Header{"Authorization", "Bearer k\r\nX-Evil: 1"},
        Header{"Authorization", std::string("Bearer k\0", 9)},
        Header{"X\nY", "v"},
        Header{"", "v"},
    };
    for (const auto& header : bad) {
      HeaderList headers{header};
      auto ws = co_await open("ws://127.0.0.1:" + port, headers);
      EXPECT_FALSE(ws);
    }
  }());
}

TEST(Handshake, FailsWhenTheServerIsNotAWebSocket) {
  boost::asio::io_context io;
  // Answers every request with a plain 401 instead of a WebSocket upgrade.
  testing::HttpTestServer server(io.get_executor(), testing::http_response(401, "no"));
  std::string port = std::to_string(server.port());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto ws = co_await open("ws://127.0.0.1:" + port, {});
    EXPECT_FALSE(ws);
  }());
  // Exactly one request reached the server. The failure therefore came from judging the response,
  // not from refusing to send, and there was no retry.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Connector, FailsWhenNothingListens) {
  boost::asio::io_context io;
  std::uint16_t port = 0;
  {
    WsTestServer closed(io.get_executor());
    port = closed.port();
  }
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto connector = NetConnector::create();
    WsTarget target{"ws://127.0.0.1", "127.0.0.1", port, false};
    auto stream = co_await connector->connect(target);
    EXPECT_FALSE(stream);
  }());
}

TEST(Connector, RefusesAHostThatIsNotAServerName) {
  boost::asio::io_context io;
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto connector = NetConnector::create();
    // Hosts with "*", a leading hyphen or an empty label must be refused by name. The trailing-dot
    // name with an underscore and the IPv4 and IPv6 literals pass that check and fail later, when
    // connecting to port 1.
    for (std::string host : {"a*b.example", "-a.example", "a..example", "a_b.example.", "127.0.0.1", "::1"}) {
      WsTarget target{"wss://x", host, 1, true};
      auto stream = co_await connector->connect(target);
      EXPECT_FALSE(stream);
      // The error prefix tells a name refusal apart from an ordinary connection failure.
      bool refused_by_name = !stream && stream.error().starts_with("not a valid TLS server name");
      bool valid = host == "a_b.example." || host == "127.0.0.1" || host == "::1";
      EXPECT_EQ(refused_by_name, !valid) << host;
    }
  }());
}

class SecureTransport : public ::testing::Test {
 protected:
  void SetUp() override { testing::trust_only(ca_); }

  // Opens wss://host:port with a server using `cert`; whether the session could exchange a message.
  bool exchange(const testing::ServerCert& cert, const std::string& host,
                std::string* authorization = nullptr) {
    boost::asio::io_context io;
    // Given a certificate, the test server speaks TLS.
    WsTestServer server(io.get_executor(), &cert);
    bool ok = false;
    run_io_test(io, [&]() -> boost::asio::awaitable<void> {
      HeaderList extra = headers({{"Authorization", "Bearer s"}});
      auto ws = co_await open("wss://" + host + ":" + std::to_string(server.port()), extra);
      // Every early return leaves ok false, so any failed step makes exchange report false.
      if (!ws) co_return;
      auto peer = co_await within(server.accept(), 5s);
      if (!peer || !*peer) co_return;
      if (authorization) *authorization = (*peer)->header("Authorization").value_or("");
      // The peer's first read is expected to be exactly this text, and the peer's reply must come
      // back from next_event as a parsed message.
      Session session(std::move(*ws), R"({"type":"hello"})");
      auto hello = co_await within((*peer)->read(), 5s);
      co_await (*peer)->send_text(R"({"type":"bridge_ready"})");
      auto event = co_await within(session.next_event(), 5s);
      ok = hello && *hello == R"({"type":"hello"})" && event &&
           std::holds_alternative<SessionMessage>(*event) &&
           std::get<SessionMessage>(*event).value == boost::json::parse(R"({"type":"bridge_ready"})");
    }());
    return ok;
  }

  testing::TestCa ca_;
};

TEST_F(SecureTransport, WorksWithATrustedCertificateForTheHost) {
  auto cert = ca_.issue({"localhost"}, {"127.0.0.1"});
  std::string authorization;
  EXPECT_TRUE(exchange(cert, "127.0.0.1", &authorization));
  EXPECT_EQ(authorization, "Bearer s");
  EXPECT_TRUE(exchange(cert, "localhost"));
}

TEST_F(SecureTransport, RefusesAWrongHostOrAnUntrustedCertificate) {
  auto localhost_only = ca_.issue({"localhost"}, {});
  EXPECT_FALSE(exchange(localhost_only, "127.0.0.1"));
  testing::TestCa stranger("stranger CA");
  auto untrusted = stranger.issue({"localhost"}, {"127.0.0.1"});
  EXPECT_FALSE(exchange(untrusted, "127.0.0.1"));
  EXPECT_FALSE(exchange(untrusted, "localhost"));
}

}  // namespace
}  // namespace skw
