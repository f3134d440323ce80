// The devserver seen from outside: a WebSocket client playing the helper and an HTTP client
// playing the console, both over loopback.
#include "tools/skw-devserver/src/server.h"

#include "skw-platform/src/json.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace skw::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using skw::testing::run_io_test;
using skw::testing::within;

// as_tuple makes each awaited operation return its error_code in a tuple instead of throwing, so a
// failed connect, read or write becomes an EXPECT failure and the coroutine keeps running.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Upper bound passed to within() for reads that must finish; the tests expect an engaged outer
// optional wrapping the read's own result, so a hang fails the comparison instead of blocking the
// test.
constexpr auto kWait = std::chrono::seconds(10);

// The helper's side of a bridge connection.
template <typename Next>
class Client {
 public:
  // Takes the stream after its WebSocket handshake is done; Next is the layer below, plain TCP or
  // TLS over TCP.
  explicit Client(websocket::stream<Next> ws) : ws_(std::move(ws)) {}

  asio::awaitable<void> send(std::string text) {
    // Outgoing messages go as text frames, because every payload is JSON.
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kAwait);
    // A failed write is recorded and the coroutine goes on, so the later read assertions still
    // run.
    EXPECT_FALSE(ec) << ec.message();
  }
  // The next message, or nothing when the connection ended (then `close()` tells how).
  asio::awaitable<std::optional<std::string>> read() {
    // A fresh buffer on each call, so each call returns exactly one message and nothing left over
    // from an earlier read.
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
    // Any read error, including the normal end after the server's close frame, becomes nullopt;
    // the close code and reason are then kept in the stream.
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
  }
  // The code and reason from the peer's close frame; meaningful only after read() has returned
  // nothing.
  websocket::close_reason close() const { return ws_.reason(); }

 private:
  websocket::stream<Next> ws_;
};

using PlainClient = Client<beast::tcp_stream>;
using SecureClient = Client<beast::ssl_stream<beast::tcp_stream>>;

asio::awaitable<tcp::socket> tcp_connect(std::uint16_t port) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kAwait);
  EXPECT_FALSE(ec) << ec.message();
  co_return socket;
}

// Shared by plain and TLS clients; for a TLS stream the TLS handshake must already be complete.
template <typename Ws>
asio::awaitable<void> handshake(Ws& ws, std::uint16_t port, std::optional<std::string> authorization) {
  // The header is added only when a value is given, so a test can send no Authorization at all;
  // the lambda holds its own copy of the value.
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
    if (authorization) request.set(http::field::authorization, *authorization);
  }));
  // The upgrade goes to "/", but the server treats an upgrade on any path as a bridge connection.
  auto [ec] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", kAwait);
  EXPECT_FALSE(ec) << ec.message();
}

// Returns a connected, upgraded client that has not sent its hello yet, so tests can send frames
// before or instead of it.
asio::awaitable<std::unique_ptr<PlainClient>> connect(std::uint16_t port,
                                                      std::optional<std::string> authorization) {
  websocket::stream<beast::tcp_stream> ws(co_await tcp_connect(port));
  co_await handshake(ws, port, std::move(authorization));
  co_return std::make_unique<PlainClient>(std::move(ws));
}

// Keys are written sorted, as the server writes its own frames; folderName, label and capabilities
// are what /api/folders is expected to echo back.
std::string hello(std::string_view device_id) {
  return json::write_sorted(boost::json::object{{"authClose", true},
                                                {"capabilities", boost::json::array{"exec", "read"}},
                                                {"deviceId", device_id},
                                                {"folderName", "proj"},
                                                {"label", "host · proj"},
                                                {"type", "bridge_hello"}});
}

// Only the status and body of a response are kept; headers are dropped.
struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

using Headers = std::vector<std::pair<http::field, std::string>>;

// One HTTP/1.1 request on a new TCP connection. Host and, for POST, Content-Type are set before
// the extra headers, so a case can override either.
asio::awaitable<HttpAnswer> http_call(std::uint16_t port, http::verb method, std::string target,
                                      std::string body = "", Headers headers = {}) {
  beast::tcp_stream stream(co_await tcp_connect(port));
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (method == http::verb::post) request.set(http::field::content_type, "application/json");
  for (auto& [field, value] : headers) request.set(field, value);
  request.body() = std::move(body);
  // Sets the length headers to match the body, which may be empty.
  request.prepare_payload();
  auto [write_ec, written] = co_await http::async_write(stream, request, kAwait);
  EXPECT_FALSE(write_ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  auto [read_ec, read] = co_await http::async_read(stream, buffer, response, kAwait);
  EXPECT_FALSE(read_ec) << read_ec.message();
  co_return HttpAnswer{response.result_int(), response.body()};
}

// Each test builds its own io_context and server; with no --port the server takes an ephemeral
// port, read back with port().
class DevServerTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    // Appended after the test's own arguments, so every server accepts k-good and refuses
    // k-revoked with api_key_revoked.
    args.insert(args.end(), {"--key", "k-good", "--refuse-key", "k-revoked=api_key_revoked"});
    auto options = parse_options(args);
    ASSERT_TRUE(options) << options.error();
    // The io_context is run only by run_io_test on the test thread, which keeps the executor
    // single-threaded as start() requires.
    auto server = DevServer::start(io_.get_executor(), *options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  std::uint16_t port() const { return server_->port(); }

  asio::io_context io_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(DevServerTest, ValidHelloIsAnsweredWithReadyAndListsTheFolder) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto client = co_await connect(port(), "Bearer k-good");
    // A frame before the hello is allowed (the helper's browser-control event).
    co_await client->send(R"({"kind":"browser_control","type":"bridge_event","user":false})");
    co_await client->send(hello("dev-1-r-abc"));
    // bridge_ready is the first message read, so the pre-hello event frame got no reply of its
    // own.
    EXPECT_EQ(
        co_await within(client->read(), kWait),
        std::optional<std::optional<std::string>>(std::optional<std::string>(R"({"type":"bridge_ready"})")));
    auto folders = co_await http_call(port(), http::verb::get, "/api/folders");
    EXPECT_EQ(folders.status, 200u);
    // The device id becomes the folder id. This is the server's first connection and it carries
    // number 1; the replacement test below expects 2.
    EXPECT_EQ(folders.body, R"({"folders":[{"id":"dev-1-r-abc","label":"host · proj","folderName":"proj",)"
                            R"("capabilities":["exec","read"],"connection":1}]})");
  }());
}

TEST_F(DevServerTest, WrongKeysAreClosedWith1008AndTheirReason) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    const char* reason;
  };
  const Case cases[] = {
      {"no header", std::nullopt, "api_key_invalid"},
      {"unknown key", "Bearer nope", "api_key_invalid"},
      {"no Bearer", "k-good", "api_key_invalid"},
      {"empty key", "Bearer ", "api_key_invalid"},
      {"revoked key", "Bearer k-revoked", "api_key_revoked"},
  };
  // Each case gets its own connection and its own run of the io_context.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_io_test(io_, [&]() -> asio::awaitable<void> {
      // The upgrade itself succeeds even with a bad key; the refusal comes afterwards as a close
      // frame, so the read returns nothing.
      auto client = co_await connect(port(), c.authorization);
      auto message = co_await within(client->read(), kWait);
      // Outer optional engaged: the read finished within kWait. Inner one empty: the connection
      // was closed rather than sent a message.
      EXPECT_EQ(message, std::optional<std::optional<std::string>>(std::optional<std::string>()));
      // 1008 is the WebSocket close code for a policy violation; the refusal reason travels as the
      // close reason text.
      EXPECT_EQ(client->close().code, 1008);
      EXPECT_EQ(std::string(client->close().reason.data(), client->close().reason.size()), c.reason);
    }());
    // run() leaves the io_context stopped once its work is done, so it must be restarted before
    // the next case can run.
    io_.restart();
  }
}

TEST_F(DevServerTest, SecondConnectionOfADeviceIsRefusedWhenConflictsAreOn) {
  start({"--device-conflict"});
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto first = co_await connect(port(), "Bearer k-good");
    co_await first->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await first->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    // Same key and same deviceId as the first, which is still connected.
    auto second = co_await connect(port(), "Bearer k-good");
    co_await second->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await within(second->read(), kWait),
              std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(second->close().code, 1008);
    // The first connection is not disturbed; only the newcomer is closed.
    EXPECT_EQ(std::string(second->close().reason.data(), second->close().reason.size()), "device_conflict");
    // Another folder of the same helper is a different device.
    auto other = co_await connect(port(), "Bearer k-good");
    // Only the "-def" suffix differs, and that is enough to count as another device.
    co_await other->send(hello("dev-1-r-def"));
    EXPECT_EQ(co_await other->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    EXPECT_TRUE(server_->hub().connected("dev-1-r-abc"));
    EXPECT_TRUE(server_->hub().connected("dev-1-r-def"));
  }());
}

TEST_F(DevServerTest, WithoutConflictsTheNewerConnectionReplacesTheOlder) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto first = co_await connect(port(), "Bearer k-good");
    co_await first->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await first->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    auto second = co_await connect(port(), "Bearer k-good");
    co_await second->send(hello("dev-1-r-abc"));
    // With conflicts off the second connection is accepted and answered at once.
    EXPECT_EQ(co_await second->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    // Once the newer connection is ready, the server closes the older one.
    EXPECT_EQ(co_await within(first->read(), kWait),
              std::optional<std::optional<std::string>>(std::optional<std::string>()));
    // 1000 is a normal closure: being replaced is not reported as a policy refusal.
    EXPECT_EQ(first->close().code, 1000);
    auto folders = co_await http_call(port(), http::verb::get, "/api/folders");
    // The folder now points at the second connection the server accepted.
    EXPECT_NE(folders.body.find(R"("connection":2)"), std::string::npos) << folders.body;
  }());
}

TEST_F(DevServerTest, PostedRequestReturnsTheResultTheHelperSends) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto client = co_await connect(port(), "Bearer k-good");
    co_await client->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await client->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));

    // The POST waits for the helper's result, so it runs in its own coroutine on the same
    // io_context while this one plays the helper.
    std::optional<HttpAnswer> answer;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          answer = co_await http_call(port(), http::verb::post, "/api/folders/dev-1-r-abc/requests",
                                      R"({"kind":"read","path":"a.txt"})");
        },
        asio::detached);
    // The server forwards the body as bridge_exec and adds its own reqId, "dev-1", because the
    // body had none.
    auto frame = co_await within(client->read(), kWait);
    EXPECT_EQ(frame, std::optional<std::optional<std::string>>(std::optional<std::string>(
                         R"({"kind":"read","path":"a.txt","reqId":"dev-1","type":"bridge_exec"})")));
    // A result for another request does not answer this one.
    co_await client->send(R"({"reqId":"other","result":{"ok":true},"type":"bridge_result"})");
    co_await client->send(
        R"({"reqId":"dev-1","result":{"content":"hi\n","durationMs":3,"ok":true},"type":"bridge_result"})");
    // Polls up to 200 × 10 ms = 2 s for the spawned coroutine to store the answer; each pause lets
    // that coroutine run.
    for (int i = 0; i < 200 && !answer; ++i) co_await skw::testing::pause(std::chrono::milliseconds(10));
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      EXPECT_EQ(answer->status, 200u);
      // The HTTP answer carries the reqId and the helper's result, without the frame's type field.
      EXPECT_EQ(answer->body, R"({"reqId":"dev-1","result":{"content":"hi\n","durationMs":3,"ok":true}})");
    }
    // since=0 asks for every event the hub still keeps.
    auto events = co_await http_call(port(), http::verb::get, "/api/events?since=0");
    auto parsed = json::parse_object(events.body);
    EXPECT_TRUE(parsed.has_value());
    if (parsed) {
      std::string kinds;
      for (const auto& event : parsed->at("events").as_array())
        kinds += std::string(event.at("kind").as_string()) + " ";
      // Both results are logged, the stray one for "other" and the one for dev-1, after the
      // connection and the request.
      EXPECT_EQ(kinds, "connected request result result ");
    }
  }());
}

TEST_F(DevServerTest, RequestsFailWithoutAFolderOrAResult) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    // No helper has connected yet, so any folder id gives 404.
    auto missing =
        co_await http_call(port(), http::verb::post, "/api/folders/nobody/requests", R"({"kind":"list"})");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"folder not connected: nobody"})");

    auto client = co_await connect(port(), "Bearer k-good");
    co_await client->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await client->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    // "[1]" is valid JSON but not an object, so it is refused with 400 before anything is sent to
    // the helper.
    auto bad = co_await http_call(port(), http::verb::post, "/api/folders/dev-1-r-abc/requests", "[1]");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, R"({"error":"the body must be one JSON object"})");
    // The request keeps its own reqId; nobody answers it.
    auto late = co_await http_call(port(), http::verb::post, "/api/folders/dev-1-r-abc/requests?timeoutMs=50",
                                   R"({"kind":"list","reqId":7})");
    // timeoutMs from the query string sets the wait; after 50 ms the answer is 504 and echoes the
    // caller's numeric reqId.
    EXPECT_EQ(late.status, 504u);
    EXPECT_EQ(late.body, R"({"error":"no result within 50 ms","reqId":7})");
    // The frame still reached the helper, with reqId 7 unchanged and no reqId of the server's own.
    EXPECT_EQ(co_await client->read(),
              std::optional<std::string>(R"({"kind":"list","reqId":7,"type":"bridge_exec"})"));
  }());
}

TEST_F(DevServerTest, ConsoleApiRefusesRequestsFromOtherSites) {
  start();
  struct Case {
    const char* name;
    Headers headers;
    unsigned status;
    std::string body;
  };
  // Each case changes one header from http_call's defaults, and each must be refused.
  const Case cases[] = {
      {"rebound host name",
       {{http::field::host, "evil.example:80"}},
       403,
       R"({"error":"unknown Host: evil.example:80"})"},
      {"other origin",
       {{http::field::origin, "http://evil.example"}},
       403,
       R"({"error":"cross-origin request refused: http://evil.example"})"},
      {"form body",
       {{http::field::content_type, "text/plain"}},
       415,
       R"({"error":"send the body as application/json"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_io_test(io_, [&]() -> asio::awaitable<void> {
      // Folder "x" is not connected, and no case expects 404, so these checks come before the
      // folder lookup.
      auto answer = co_await http_call(port(), http::verb::post, "/api/folders/x/requests", "{}", c.headers);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
    }());
    io_.restart();
  }
  // A Host naming localhost with the listening port and a matching Origin is accepted; the folder
  // list is empty because no helper connected.
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    const auto host = "localhost:" + std::to_string(port());
    Headers headers;
    headers.emplace_back(http::field::host, host);
    headers.emplace_back(http::field::origin, "http://" + host);
    auto same = co_await http_call(port(), http::verb::get, "/api/folders", "", std::move(headers));
    EXPECT_EQ(same.status, 200u);
    EXPECT_EQ(same.body, R"({"folders":[]})");
  }());
}

TEST_F(DevServerTest, DesktopConfigAnnouncesTheConfiguredPorts) {
  // These options only change what the config reports; the server still listens on its own port().
  start({"--api-port", "52416", "--web-port", "3000"});
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto config = co_await http_call(port(), http::verb::get, "/api/desktop/config");
    EXPECT_EQ(config.status, 200u);
    EXPECT_EQ(config.body, R"({"data":{"apiPort":52416,"webPort":3000}})");
    auto page = co_await http_call(port(), http::verb::get, "/");
    EXPECT_EQ(page.status, 200u);
    // "/" serves an HTML page, and unknown paths outside the API answer 404.
    EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
    auto unknown = co_await http_call(port(), http::verb::get, "/nothing");
    EXPECT_EQ(unknown.status, 404u);
  }());
}

TEST_F(DevServerTest, DesktopConfigDefaultsToTheListeningPort) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto config = co_await http_call(port(), http::verb::get, "/api/desktop/config");
    const auto p = std::to_string(port());
    // With neither option given, both fields fall back to the port the server listens on.
    EXPECT_EQ(config.body, R"({"data":{"apiPort":)" + p + R"(,"webPort":)" + p + "}}");
  }());
}

TEST_F(DevServerTest, NoticesAndErrorsCanBeSentToAFolder) {
  start();
  run_io_test(io_, [&]() -> asio::awaitable<void> {
    auto client = co_await connect(port(), "Bearer k-good");
    co_await client->send(hello("dev-1-r-abc"));
    EXPECT_EQ(co_await client->read(), std::optional<std::string>(R"({"type":"bridge_ready"})"));
    // The frames endpoint forwards the posted object to the helper and answers {"sent":true}.
    auto sent = co_await http_call(port(), http::verb::post, "/api/folders/dev-1-r-abc/frames",
                                   R"({"type":"error","message":"보류"})");
    EXPECT_EQ(sent.body, R"({"sent":true})");
    // The frame arrives with keys sorted and the non-ASCII message text unchanged.
    EXPECT_EQ(co_await client->read(), std::optional<std::string>(R"({"message":"보류","type":"error"})"));
  }());
}

TEST(DevServerTlsTest, WssAndPlainHttpShareThePort) {
  skw::testing::TestCa ca;
  // A certificate from the test CA that names both localhost and 127.0.0.1.
  auto cert = ca.issue({"localhost"}, {"127.0.0.1"});
  auto options = parse_options(
      {"--key", "k-good", "--tls-cert", cert.cert_file.string(), "--tls-key", cert.key_file.string()});
  ASSERT_TRUE(options) << options.error();
  asio::io_context io;
  auto server = DevServer::start(io.get_executor(), *options);
  ASSERT_TRUE(server) << server.error();
  const auto port = (*server)->port();
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.load_verify_file(ca.ca_file().string());
  context.set_verify_mode(asio::ssl::verify_peer);
  run_io_test(io, [&]() -> asio::awaitable<void> {
    beast::ssl_stream<beast::tcp_stream> tls(beast::tcp_stream(co_await tcp_connect(port)), context);
    tls.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kAwait);
    EXPECT_FALSE(ec) << ec.message();
    // The WebSocket layer wraps the stream whose TLS handshake has already finished.
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(tls));
    co_await handshake(ws, port, "Bearer k-good");
    SecureClient client(std::move(ws));
    co_await client.send(hello("dev-1-r-abc"));
    EXPECT_EQ(
        co_await within(client.read(), kWait),
        std::optional<std::optional<std::string>>(std::optional<std::string>(R"({"type":"bridge_ready"})")));
    // http_call speaks plain HTTP to the same port, so the server must tell TLS from plain text
    // per connection.
    auto config = co_await http_call(port, http::verb::get, "/api/desktop/config");
    EXPECT_EQ(config.status, 200u);
  }());
}

}  // namespace
}  // namespace skw::devserver
