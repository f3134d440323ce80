/*
 * Implements the loopback test servers and coroutine helpers declared in the header. Each server
 * keeps its acceptor, optional TLS context and results in a shared State, which the constructor
 * passes to a spawned accept loop. Each accepted socket gets its own coroutine holding another
 * reference, so State stays alive after the server object is gone until those coroutines end.
 * Destroying a server closes the acceptor, which makes the pending accept fail and ends the loop.
 * HTTP connections record their request head in State::requests. WebSocket connections that
 * complete the handshake are wrapped in PeerImpl and pushed onto State::peers for accept() to pop.
 */
#include "tests/support/test_server.h"

#include "skw-platform/src/async.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <strings.h>

#include <type_traits>

namespace skw::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so each call site
// checks `ec` and ends quietly on failure.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A null cert means plain TCP, and the resulting null context is what later steers connections
// past the TLS handshake. Asio throws from these loads when a PEM file cannot be used, so the
// server's constructor throws.
std::unique_ptr<asio::ssl::context> server_context(const ServerCert* cert) {
  if (cert == nullptr) return nullptr;
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain_file(cert->cert_file.string());
  context->use_private_key_file(cert->key_file.string(), asio::ssl::context::pem);
  return context;
}

// Port 0 lets the system choose a free port, which port() reads back from the bound acceptor.
// make_address throws when the address text is not a valid IP address.
tcp::acceptor listen(asio::any_io_executor executor, const std::string& address) {
  tcp::acceptor acceptor(executor);
  tcp::endpoint endpoint(asio::ip::make_address(address), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor;
}

// Completion handler for spawned server tasks: an exception derived from std::exception becomes a
// non-fatal test failure instead of escaping from the io_context's run call.
void on_done(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "test server task failed: " << e.what();
  }
}

}  // namespace

void run_io_test(asio::io_context& io, asio::awaitable<void> body, std::chrono::milliseconds limit) {
  bool finished = false;
  std::exception_ptr error;
  // Stopping io lets run_for return as soon as body ends, instead of after the whole limit.
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    finished = true;
    error = e;
    io.stop();
  });
  io.run_for(limit);
  if (!finished) ADD_FAILURE() << "the test did not finish within " << limit.count() << " ms";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the test ended with an exception: " << e.what();
    }
  }
}

// With kAwait a cancelled wait returns early without throwing, for example when a surrounding `||`
// race cancels it.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kAwait);
}

// Each read lets the stream answer pings. The loop stops at the first read that yields nothing,
// which happens after a close frame, an error or a drop.
asio::awaitable<void> read_until_end(WsPeer& peer, bool& ended) {
  for (;;) {
    auto message = co_await peer.read();
    if (!message) break;
  }
  ended = true;
}

// Example: status 200, body "ok" and no extra headers give "HTTP/1.1 200 X\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nok". extra_headers goes in front of the blank line, so each of its
// lines must end with \r\n.
std::string http_response(unsigned status, std::string_view body, std::string_view extra_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n";
  text += extra_headers;
  text += "\r\n";
  text += body;
  return text;
}

// ---- HTTP ----

struct HttpTestServer::State {
  tcp::acceptor acceptor;
  std::unique_ptr<asio::ssl::context> tls;
  // Read when a connection's head has arrived, not when it was accepted, so set_response also
  // applies to connections already open but not yet answered.
  std::optional<std::string> response;
  // Heads in the order they finished reading, across all connections, each including its closing
  // blank line.
  std::vector<std::string> requests;
};

namespace {

// async_read_until may read past the blank line into buffer, so `size`, which counts up to and
// including "\r\n\r\n", cuts out just the head. Any request body is neither stored nor awaited.
template <typename Stream>
asio::awaitable<void> serve_http(std::shared_ptr<HttpTestServer::State> state, Stream& stream) {
  std::string buffer;
  auto [ec, size] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", kAwait);
  if (ec) co_return;
  state->requests.push_back(buffer.substr(0, size));
  // Without a response the connection stays open, discarding whatever arrives, until the client
  // closes it or a read fails.
  if (!state->response) {
    char sink[256];
    for (;;) {
      auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), kAwait);
      if (read_ec) co_return;
    }
  }
  co_await asio::async_write(stream, asio::buffer(*state->response), kAwait);
}

// Owns the socket for the connection's lifetime, and the socket closes when this coroutine
// returns. With TLS the server handshake runs first, and a failed handshake ends the connection
// with no request recorded.
asio::awaitable<void> http_connection(std::shared_ptr<HttpTestServer::State> state, tcp::socket socket) {
  if (!state->tls) {
    co_await serve_http(state, socket);
    co_return;
  }
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *state->tls);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
  if (ec) co_return;
  co_await serve_http(state, stream);
}

// Runs until accept fails, which is how the destructor's close() ends it. Each connection is
// spawned separately, so a silent client does not hold up later accepts.
asio::awaitable<void> http_accept_loop(std::shared_ptr<HttpTestServer::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kAwait);
    if (ec) co_return;
    asio::co_spawn(state->acceptor.get_executor(), http_connection(state, std::move(socket)), on_done);
  }
}

}  // namespace

// listen binds synchronously, so port() is usable as soon as the constructor returns. The accept
// loop only runs once the executor's io_context is run.
HttpTestServer::HttpTestServer(asio::any_io_executor executor, std::optional<std::string> response,
                               const ServerCert* tls, std::string address)
    : state_(std::make_shared<State>(
          State{listen(executor, address), server_context(tls), std::move(response), {}})) {
  asio::co_spawn(executor, http_accept_loop(state_), on_done);
}

// Closing cancels the pending accept. The error is ignored so the destructor does not throw, and
// State is freed only when the remaining coroutines drop their references.
HttpTestServer::~HttpTestServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t HttpTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

void HttpTestServer::set_response(std::optional<std::string> response) {
  state_->response = std::move(response);
}

// Returns a copy, so requests that arrive later do not change a vector the caller already holds.
std::vector<std::string> HttpTestServer::requests() const { return state_->requests; }

// ---- WebSocket ----

std::optional<std::string> WsPeer::header(std::string_view name) const {
  // Comparing lengths first makes strncasecmp cover the whole field. The first match in request
  // order wins, so a repeated header yields only its earliest value.
  for (const auto& [field, value] : headers_) {
    if (field.size() == name.size() && ::strncasecmp(field.data(), name.data(), name.size()) == 0)
      return value;
  }
  return std::nullopt;
}

namespace {

using PlainServerWs = websocket::stream<beast::tcp_stream>;
using SecureServerWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <typename Ws>
class PeerImpl final : public WsPeer {
 public:
  // headers_ belongs to the base class, so it is assigned in the body rather than in the
  // initializer list. The control callback only records ping payloads, while the stream sends the
  // pongs itself. Capturing `this` is sound because the peer lives behind a unique_ptr and is
  // never moved after construction.
  PeerImpl(Ws ws, std::vector<std::pair<std::string, std::string>> headers) : ws_(std::move(ws)) {
    headers_ = std::move(headers);
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings_.emplace_back(payload.data(), payload.size());
    });
  }

  // A fresh buffer for each call makes each result exactly one whole message, text or binary
  // alike. Only websocket::error::closed, meaning the client's close frame arrived, sets
  // close_code; other errors leave it unset.
  asio::awaitable<std::optional<std::string>> read() override {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, kAwait);
    if (ec) {
      if (ec == websocket::error::closed) close_code_ = static_cast<std::uint16_t>(ws_.reason().code);
      co_return std::nullopt;
    }
    co_return beast::buffers_to_string(buffer.data());
  }

  // text() sets the opcode for this and later writes, so each send sets its own mode.
  asio::awaitable<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), kAwait);
    co_return !ec;
  }

  asio::awaitable<bool> send_binary(std::string bytes) override {
    ws_.binary(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(bytes), kAwait);
    co_return !ec;
  }

  // Code 0 leaves close_reason empty, so the close frame carries no payload.
  asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
    websocket::close_reason close_reason;
    if (code != 0) close_reason = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    co_await ws_.async_close(close_reason, kAwait);
  }

  asio::awaitable<void> send_close_and_drop(std::uint16_t code, std::string reason) override {
    if constexpr (std::is_same_v<Ws, PlainServerWs>) {
      // 0x88 is FIN plus the close opcode. The payload is the code in network byte order followed
      // by the reason, unmasked as server frames are. Example: code 1000 with reason "bye" gives
      // payload 03 E8 'b' 'y' 'e' and length byte 5.
      std::string frame = "\x88";
      std::string payload;
      if (code != 0) {
        payload.push_back(static_cast<char>(code >> 8));
        payload.push_back(static_cast<char>(code & 0xFF));
        payload += reason;
      }
      frame.push_back(static_cast<char>(payload.size()));
      frame += payload;
      // Written to the raw socket, bypassing the WebSocket stream, so the stream's close handshake
      // is not involved. On TLS connections nothing is written before the drop.
      co_await asio::async_write(beast::get_lowest_layer(ws_).socket(), asio::buffer(frame), kAwait);
    }
    drop();
  }

  // Closes the socket beneath any TLS layer, with no close frame and no TLS shutdown, so pending
  // operations on the stream fail.
  void drop() override { beast::get_lowest_layer(ws_).close(); }

  std::optional<std::uint16_t> close_code() const override { return close_code_; }
  const std::vector<std::string>& pings() const override { return pings_; }

 private:
  Ws ws_;
  std::optional<std::uint16_t> close_code_;
  std::vector<std::string> pings_;
};

// Reads the upgrade request itself rather than leaving that to async_accept, so the header fields
// can be copied out first. A failed read or handshake returns null, and ws_connection then drops
// the connection silently.
template <typename Ws, typename NextLayer>
asio::awaitable<std::unique_ptr<WsPeer>> accept_ws(NextLayer next_layer) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, size] = co_await http::async_read(next_layer, buffer, request, kAwait);
  if (read_ec) co_return nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& field : request)
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // next_layer is moved into the stream only after the read, because the read used it directly.
  Ws ws(std::move(next_layer));
  auto [accept_ec] = co_await ws.async_accept(request, kAwait);
  if (accept_ec) co_return nullptr;
  co_return std::make_unique<PeerImpl<Ws>>(std::move(ws), std::move(headers));
}

}  // namespace

struct WsTestServer::State {
  tcp::acceptor acceptor;
  std::unique_ptr<asio::ssl::context> tls;
  // Holds handshaken connections until accept() pops them, so connections queue up even while no
  // test is awaiting accept.
  async::UnboundedQueue<std::unique_ptr<WsPeer>> peers;
};

namespace {

// With TLS the handshake runs before the HTTP upgrade is read. If it fails, or accept_ws returns
// null, nothing is pushed and a waiting accept() keeps waiting.
asio::awaitable<void> ws_connection(std::shared_ptr<WsTestServer::State> state, tcp::socket socket) {
  beast::tcp_stream tcp(std::move(socket));
  std::unique_ptr<WsPeer> peer;
  if (!state->tls) {
    peer = co_await accept_ws<PlainServerWs>(std::move(tcp));
  } else {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), *state->tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (ec) co_return;
    peer = co_await accept_ws<SecureServerWs>(std::move(stream));
  }
  if (peer) state->peers.push(std::move(peer));
}

// Same shutdown and per-connection spawning as http_accept_loop.
asio::awaitable<void> ws_accept_loop(std::shared_ptr<WsTestServer::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kAwait);
    if (ec) co_return;
    asio::co_spawn(state->acceptor.get_executor(), ws_connection(state, std::move(socket)), on_done);
  }
}

}  // namespace

WsTestServer::WsTestServer(asio::any_io_executor executor, const ServerCert* tls, std::string address)
    : state_(std::make_shared<State>(State{listen(executor, address), server_context(tls), {}})) {
  asio::co_spawn(executor, ws_accept_loop(state_), on_done);
}

WsTestServer::~WsTestServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t WsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

// An empty result from pop becomes a null peer.
asio::awaitable<std::unique_ptr<WsPeer>> WsTestServer::accept() {
  auto peer = co_await state_->peers.pop();
  co_return peer ? std::move(*peer) : nullptr;
}

}  // namespace skw::testing
