/*
 * Runs the devserver's listener: each accepted TCP connection is optionally sniffed for a TLS
 * handshake, then served as keep-alive HTTP, and a WebSocket upgrade hands the stream to the
 * bridge protocol. Every coroutine shares one State through a shared_ptr, so running connections
 * keep the Hub and options alive after DevServer is destroyed. A bridge connection pairs a reader
 * feeding the Hub with a writer draining a queue the Hub reaches through the connection's Link.
 * run_devserver drives it all on one io_context thread until SIGINT or SIGTERM.
 */
#include "tools/skw-devserver/src/server.h"

#include "tools/skw-devserver/src/api.h"
#include "tools/skw-devserver/src/auth.h"
#include "tools/skw-devserver/src/frames_out.h"

#include "skw-platform/src/async.h"
#include "skw-platform/src/json.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

namespace skw::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Completions come back as tuples with the error code first instead of throwing, so each step
// tests its code.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// Deadline for each HTTP read or write and for TLS detection; it is lifted while a request is
// handled.
constexpr auto kHttpIdle = std::chrono::seconds(120);

// One frame to write, or the close that ends the connection.
struct Outgoing {
  std::string text;
  // When set, the text is ignored and the writer closes with this code and reason, then stops.
  std::optional<std::pair<unsigned short, std::string>> close;
};

}  // namespace

struct DevServer::State {
  tcp::acceptor acceptor;
  // Null without a certificate; then TLS detection is skipped.
  std::unique_ptr<asio::ssl::context> tls;
  Options options;
  ApiSettings settings;
  Hub hub;
};

namespace {

tl::expected<std::unique_ptr<asio::ssl::context>, std::string> make_tls(const Options& options) {
  // No certificate means no TLS: success with a null context.
  if (!options.tls_cert) return nullptr;
  try {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // SSLv2, SSLv3, TLS 1.0 and 1.1 are disabled, leaving TLS 1.2 and later.
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    context->use_certificate_chain_file(options.tls_cert->string());
    context->use_private_key_file(options.tls_key->string(), asio::ssl::context::pem);
    return context;
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("TLS certificate or key not usable: ") + e.what());
  }
}

tl::expected<tcp::acceptor, std::string> listen(asio::any_io_executor executor, const Options& options) {
  boost::system::error_code ec;
  // The address must be an IP literal; host names are not resolved.
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) return tl::unexpected("invalid listen address: " + options.address);
  tcp::acceptor acceptor(executor);
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so the first error is the one reported.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return tl::unexpected("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                          ec.message());
  return acceptor;
}

template <typename Ws>
asio::awaitable<void> ws_reader(Ws& ws, DevServer::State& state, const std::string& device_id) {
  beast::flat_buffer buffer;
  for (;;) {
    // Any read error, the peer's close included, ends the reader and with it the whole connection.
    auto [ec, size] = co_await ws.async_read(buffer, kAwait);
    if (ec) co_return;
    // Messages that are not JSON objects are dropped; the buffer is emptied after each one so the
    // next read starts clean.
    auto frame = json::parse_object(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (frame) state.hub.on_frame(device_id, *frame);
  }
}

template <typename Ws>
asio::awaitable<void> ws_writer(Ws& ws, async::UnboundedQueue<Outgoing>& out) {
  for (;;) {
    auto item = co_await out.pop();
    // An empty pop means the queue was closed, which ends the writer.
    if (!item) co_return;
    if (item->close) {
      websocket::close_reason reason(static_cast<websocket::close_code>(item->close->first),
                                     item->close->second);
      co_await ws.async_close(reason, kAwait);
      co_return;
    }
    // Every frame is sent as a text message.
    ws.text(true);
    auto [ec, size] = co_await ws.async_write(asio::buffer(item->text), kAwait);
    if (ec) co_return;
  }
}

template <typename Ws>
asio::awaitable<void> refuse(Ws& ws, std::string_view reason) {
  // The refusal is a 1008 close carrying the reason.
  co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(kPolicyClose), reason),
                          kAwait);
}

// A bridge connection: key check, hello, "bridge_ready", then frames both ways until it ends.
template <typename Stream>
asio::awaitable<void> serve_ws(std::shared_ptr<DevServer::State> state, Stream stream,
                               http::request<http::string_body> request) {
  websocket::stream<Stream> ws(std::move(stream));
  // The HTTP deadline is removed; the WebSocket's suggested server timeouts take over.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kMessageLimit);
  // The upgrade request already read by serve_http completes the handshake.
  auto [accept_ec] = co_await ws.async_accept(request, kAwait);
  if (accept_ec) co_return;

  // The number is taken before the key check, so refusal events carry it too.
  const auto connection = state->hub.new_connection();
  // The key is checked after the handshake, so the refusal can be a close whose reason the helper
  // reads.
  if (auto reason = refusal_reason(state->options, request[http::field::authorization])) {
    state->hub.record("refused", "", boost::json::object{{"reason", *reason}, {"connection", connection}});
    co_await refuse(ws, *reason);
    co_return;
  }

  // The helper may send other frames (a browser-control event) before its hello.
  std::optional<FolderInfo> info;
  beast::flat_buffer buffer;
  while (!info) {
    auto [ec, size] = co_await ws.async_read(buffer, kAwait);
    if (ec) co_return;
    auto frame = json::parse_object(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!frame) continue;
    // A bridge_hello without a deviceId fails parse_hello too and is recorded as an ordinary frame
    // while waiting continues.
    if (auto hello = parse_hello(*frame)) {
      info = std::move(*hello);
    } else {
      state->hub.record("frame", "", *frame);
    }
  }
  const std::string device_id = info->device_id;
  // Shared, so the Link callbacks held by the Hub keep the queue alive beyond this coroutine.
  auto out = std::make_shared<async::UnboundedQueue<Outgoing>>();
  Link link{[out](std::string text) {
              out->push(Outgoing{std::move(text), std::nullopt});
            },
            [out](unsigned short code, std::string reason) {
              out->push(Outgoing{{}, std::pair{code, std::move(reason)}});
            }};
  // False means a device conflict under --device-conflict.
  if (!state->hub.admit(connection, std::move(*info), std::move(link))) {
    co_await refuse(ws, kDeviceConflict);
    co_return;
  }
  // bridge_ready goes through the queue, so it is written first and in order with anything the Hub
  // queues.
  out->push(Outgoing{ready_frame(), std::nullopt});
  using namespace asio::experimental::awaitable_operators;
  // Runs reader and writer together and cancels the other when one ends: a read error or peer
  // close stops the writer, a Link close or write error stops the reader.
  co_await (ws_reader(ws, *state, device_id) || ws_writer(ws, *out));
  out->close();
  // Releases the folder, unless a newer connection has already replaced this one.
  state->hub.leave(connection, device_id);
}

template <typename Stream>
asio::awaitable<void> serve_http(std::shared_ptr<DevServer::State> state, Stream stream,
                                 beast::flat_buffer buffer) {
  for (;;) {
    // A fresh parser for each request on a kept-alive connection; the buffer carries over bytes
    // already read.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kHttpIdle);
    auto [read_ec, size] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (read_ec) co_return;
    auto request = parser.release();
    // An upgrade leaves the HTTP loop for good; the stream moves into serve_ws.
    if (websocket::is_upgrade(request)) {
      co_await serve_ws(state, std::move(stream), std::move(request));
      co_return;
    }
    // No deadline while handle_api runs, since a folder request may wait up to its time limit.
    beast::get_lowest_layer(stream).expires_never();
    // A named request: GCC 12 mishandles a braced temporary passed by value inside co_await.
    ApiRequest api_request;
    api_request.method = std::string(request.method_string());
    api_request.target = std::string(request.target());
    api_request.body = std::move(request.body());
    api_request.host = std::string(request[http::field::host]);
    api_request.origin = std::string(request[http::field::origin]);
    api_request.content_type = std::string(request[http::field::content_type]);
    auto answer = co_await handle_api(state->hub, state->settings, std::move(api_request));
    // The response uses the request's HTTP version.
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::content_type, answer.content_type);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(answer.body);
    response.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(kHttpIdle);
    auto [write_ec, written] = co_await http::async_write(stream, response, kAwait);
    // The loop ends on a write error or when either side does not keep the connection alive.
    if (write_ec || !response.keep_alive()) co_return;
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<DevServer::State> state, tcp::socket socket) {
  boost::system::error_code ignored;
  // Disables Nagle's algorithm so small answers and frames go out at once.
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // Detection runs only with a TLS context; without one every connection is plain.
  if (state->tls) {
    stream.expires_after(kHttpIdle);
    auto [ec, is_tls] = co_await beast::async_detect_ssl(stream, buffer, kAwait);
    if (ec) co_return;
    if (is_tls) {
      beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *state->tls);
      auto [handshake_ec, used] =
          co_await secure.async_handshake(asio::ssl::stream_base::server, buffer.data(), kAwait);
      if (handshake_ec) co_return;
      buffer.consume(used);
      co_await serve_http(state, std::move(secure), std::move(buffer));
      co_return;
    }
  }
  co_await serve_http(state, std::move(stream), std::move(buffer));
}

asio::awaitable<void> accept_loop(std::shared_ptr<DevServer::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kAwait);
    // The destructor's close aborts the pending accept and ends the loop; other errors just skip
    // that connection.
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (ec) continue;
    // Each connection runs detached and on its own; its failure ends only that connection.
    asio::co_spawn(state->acceptor.get_executor(), serve_connection(state, std::move(socket)),
                   asio::detached);
  }
}

}  // namespace

tl::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(asio::any_io_executor executor,
                                                                       Options options) {
  // TLS files are loaded before listening, so a bad certificate fails start without binding the
  // port.
  auto tls = make_tls(options);
  if (!tls) return tl::unexpected(tls.error());
  auto acceptor = listen(executor, options);
  if (!acceptor) return tl::unexpected(acceptor.error());
  // With --port 0 the port chosen by the system is read back here and becomes the announced
  // apiPort and webPort unless they were given.
  const auto port = acceptor->local_endpoint().port();
  ApiSettings settings{options.config_api_port.value_or(port), options.config_web_port.value_or(port),
                       options.request_timeout_ms, options.address};
  Hub hub(options.device_conflict, options.event_capacity);
  auto state = std::make_shared<State>(
      State{std::move(*acceptor), std::move(*tls), std::move(options), settings, std::move(hub)});
  // The accept loop starts once the executor runs; start itself does not block.
  asio::co_spawn(executor, accept_loop(state), asio::detached);
  return std::unique_ptr<DevServer>(new DevServer(std::move(state)));
}

DevServer::DevServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

DevServer::~DevServer() {
  boost::system::error_code ignored;
  // Only stops accepting; connections already served carry on.
  state_->acceptor.close(ignored);
}

std::uint16_t DevServer::port() const { return state_->acceptor.local_endpoint().port(); }
bool DevServer::tls() const { return state_->tls != nullptr; }
Hub& DevServer::hub() { return state_->hub; }

int run_devserver(const Options& options) {
  // No key means no bridge could ever connect, so exit 2 before listening.
  if (options.keys.empty()) {
    std::cerr << "skw-devserver: no API key: give --key or --key-file\n";
    return 2;
  }
  // A concurrency hint of 1 for the single thread the lock-free Hub relies on.
  asio::io_context io(1);
  auto server = DevServer::start(io.get_executor(), options);
  if (!server) {
    std::cerr << "skw-devserver: " << server.error() << "\n";
    return 1;
  }
  (*server)->hub().set_listener(
      [](const boost::json::object& event) { std::cout << json::write_ordered(event) << std::endl; });
  const auto port = (*server)->port();
  // An IPv6 literal is bracketed for the printed URL: "::1" becomes "[::1]".
  std::string host =
      options.address.find(':') != std::string::npos ? "[" + options.address + "]" : options.address;
  std::cout << "skw-devserver listening on " << host << ":" << port << " port=" << port
            << ((*server)->tls() ? " (http, ws, https, wss)" : " (http, ws)") << std::endl;
  // Plain HTTP is always served, so the console URL is http even with TLS.
  std::cout << "console: http://" << host << ":" << port << "/" << std::endl;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // A signal stops the io_context, io.run returns and the process exits 0.
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

}  // namespace skw::devserver
