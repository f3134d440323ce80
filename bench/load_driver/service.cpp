/*
 * Serves the benchmark's loopback TLS port. accept_loop spawns one serve_connection per socket,
 * which answers HTTP requests until one asks for a WebSocket upgrade. An upgrade carrying the
 * expected bearer key goes to serve_bridge, which waits for bridge_hello, registers a Folder and
 * runs a reader and a writer until either one ends. call pushes a request frame onto a folder's
 * queue and parks a one-shot sender in `pending` under its reqId; ws_reader completes it when a
 * frame with that leading reqId arrives. The State is shared, so the running coroutines keep it
 * alive after the BenchService handle is gone.
 */
#include "bench/load_driver/service.h"

#include "skw-platform/src/async.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include <unordered_map>
#include <vector>

namespace skw::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A read limit of 64 MiB, well above a base64-encoded 8 MiB write (about 11.2 MB).
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One folder's connection: the writer's queue (an empty optional closes the connection).
struct Folder {
  std::string device_id;
  // Each queued frame is written in order. An empty optional tells the writer to close the socket.
  async::UnboundedQueue<std::optional<std::string>> out;
};

}  // namespace

struct BenchService::State {
  asio::io_context& io;
  tcp::acceptor acceptor;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::string api_key;
  // Folders are kept in hello order; call indexes into this vector modulo its size.
  std::vector<std::shared_ptr<Folder>> folders;
  // Maps each reqId still awaiting an answer to the sender that wakes its caller. Entries are
  // removed on answer or on timeout.
  std::unordered_map<std::string, async::OneShotSender<std::string>> pending;
  std::uint64_t next_req = 0;
  // Wakes `wait_folders` when a folder arrives.
  asio::steady_timer folder_signal{io, asio::steady_timer::time_point::max()};
};

namespace {

// Both ports are the listening port itself. With port 8443 the body is
// {"data":{"apiPort":8443,"webPort":8443}}.
std::string config_body(std::uint16_t port) {
  auto p = std::to_string(port);
  return R"({"data":{"apiPort":)" + p + R"(,"webPort":)" + p + "}}";
}

// Frames without a leading reqId, or with one nobody waits for, are dropped. Erasing the entry on
// the first answer makes any duplicate answer fall into that case.
asio::awaitable<void> ws_reader(Ws& ws, BenchService::State& state) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws.async_read(buffer, kAwait);
    // Any read error ends the reader, which ends serve_bridge's race and unregisters the folder.
    if (ec) co_return;
    auto frame = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto id = leading_req_id(frame);
    if (auto it = state.pending.find(id); !id.empty() && it != state.pending.end()) {
      it->second.send(std::move(frame));
      state.pending.erase(it);
    }
  }
}

asio::awaitable<void> ws_writer(Ws& ws, Folder& folder) {
  for (;;) {
    auto item = co_await folder.out.pop();
    // The outer optional is empty when pop yields nothing; the inner one is empty for close_all's
    // request. Either way the connection closes with 1001.
    if (!item || !*item) {
      co_await ws.async_close(websocket::close_code::going_away, kAwait);
      co_return;
    }
    auto [ec, size] = co_await ws.async_write(asio::buffer(**item), kAwait);
    if (ec) co_return;
  }
}

// Waits for the hello, answers "bridge_ready", then moves frames both ways until the end.
asio::awaitable<void> serve_bridge(std::shared_ptr<BenchService::State> state, Ws& ws) {
  beast::flat_buffer buffer;
  std::string device_id;
  // Frames that arrive before the hello, are not JSON objects, or are of another type are skipped.
  // A read error ends the connection before any registration.
  while (device_id.empty()) {
    auto [ec, size] = co_await ws.async_read(buffer, kAwait);
    if (ec) co_return;
    boost::system::error_code parse_ec;
    auto value = boost::json::parse(beast::buffers_to_string(buffer.data()), parse_ec);
    buffer.consume(buffer.size());
    if (parse_ec || !value.is_object()) continue;
    const auto& frame = value.get_object();
    auto type = frame.if_contains("type");
    auto id = frame.if_contains("deviceId");
    if (type && type->is_string() && type->get_string() == "bridge_hello" && id && id->is_string())
      device_id = std::string(id->get_string());
  }
  auto folder = std::make_shared<Folder>();
  folder->device_id = device_id;
  // bridge_ready is queued before the folder is published, so it is the first frame the writer
  // sends.
  folder->out.push(std::string(R"({"type":"bridge_ready"})"));
  state->folders.push_back(folder);
  // Cancelling the signal wakes a pending wait_folders, which then rechecks the count.
  state->folder_signal.cancel();
  using namespace asio::experimental::awaitable_operators;
  // The || race ends as soon as either side ends and cancels the other.
  co_await (ws_reader(ws, *state) || ws_writer(ws, *folder));
  // After removal, folder_count drops and later indices in call refer to the remaining folders in
  // their new order.
  std::erase(state->folders, folder);
}

asio::awaitable<void> serve_connection(std::shared_ptr<BenchService::State> state, tcp::socket socket) {
  boost::system::error_code ignored;
  // Turns off Nagle's algorithm so that small request and result frames are not delayed. A failure
  // here is ignored.
  socket.set_option(tcp::no_delay(true), ignored);
  beast::ssl_stream<beast::tcp_stream> secure(beast::tcp_stream(std::move(socket)), state->tls);
  auto [handshake_ec] = co_await secure.async_handshake(asio::ssl::stream_base::server, kAwait);
  if (handshake_ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [read_ec, size] = co_await http::async_read(secure, buffer, request, kAwait);
    if (read_ec) co_return;
    // Only the first upgrade request on a connection becomes a WebSocket; the HTTP loop then ends.
    if (websocket::is_upgrade(request)) {
      Ws ws(std::move(secure));
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.read_message_max(kMessageLimit);
      ws.auto_fragment(false);
      ws.text(true);
      auto [accept_ec] = co_await ws.async_accept(request, kAwait);
      if (accept_ec) co_return;
      // The key is checked after the handshake, so a wrong key is answered with a WebSocket close
      // (1008, "api_key_invalid") rather than an HTTP error.
      if (request[http::field::authorization] != "Bearer " + state->api_key) {
        co_await ws.async_close(
            websocket::close_reason(websocket::close_code::policy_error, "api_key_invalid"), kAwait);
        co_return;
      }
      co_await serve_bridge(state, ws);
      co_return;
    }
    // Every request defaults to 404. Only GET /api/desktop/config receives 200 with the
    // configuration body.
    http::response<http::string_body> response{http::status::not_found, request.version()};
    if (request.method() == http::verb::get && request.target() == "/api/desktop/config") {
      response.result(http::status::ok);
      response.body() = config_body(state->acceptor.local_endpoint().port());
    }
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [write_ec, written] = co_await http::async_write(secure, response, kAwait);
    // Keep-alive connections loop to read the next request on the same TLS stream.
    if (write_ec || !response.keep_alive()) co_return;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<BenchService::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kAwait);
    // close_all closes the acceptor, which ends the loop. Other accept errors only skip that
    // socket.
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (ec) continue;
    asio::co_spawn(state->io, serve_connection(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::unique_ptr<BenchService> BenchService::start(asio::io_context& io, const Settings& settings) {
  // Port 0 lets the system pick a free port, which port() then reports.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto state = std::shared_ptr<State>(new State{io, std::move(acceptor)});
  state->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
  // Loading a certificate or key that cannot be used throws here, before the accept loop starts.
  state->tls.use_certificate_chain_file(settings.cert_file.string());
  state->tls.use_private_key_file(settings.key_file.string(), asio::ssl::context::pem);
  state->api_key = settings.api_key;
  asio::co_spawn(io, accept_loop(state), asio::detached);
  return std::unique_ptr<BenchService>(new BenchService(std::move(state)));
}

BenchService::BenchService(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Closing on destruction makes every folder writer close its socket; the coroutines still hold the
// State until they end.
BenchService::~BenchService() { close_all(); }

std::uint16_t BenchService::port() const { return state_->acceptor.local_endpoint().port(); }

std::size_t BenchService::folder_count() const { return state_->folders.size(); }

// Each pass resets the signal to never expire and races it against a timer at the fixed deadline.
// Since any new folder cancels the signal, the count is rechecked after every wake-up. Example:
// with count 16 and 3 folders connected, the loop waits through 13 arrivals or until the deadline.
asio::awaitable<bool> BenchService::wait_folders(std::size_t count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (state_->folders.size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer limit_timer(state_->io, deadline);
    using namespace asio::experimental::awaitable_operators;
    state_->folder_signal.expires_at(asio::steady_timer::time_point::max());
    co_await (state_->folder_signal.async_wait(kAwait) || limit_timer.async_wait(kAwait));
  }
  co_return true;
}

std::string BenchService::next_req_id() {
  std::string id = "r";
  // Pre-increment makes the first id "r1".
  id += std::to_string(++state_->next_req);
  return id;
}

asio::awaitable<std::optional<std::string>> BenchService::call(std::size_t folder, std::string req_id,
                                                               std::string frame) {
  if (state_->folders.empty()) co_return std::nullopt;
  // The index wraps around the current folder count: folder 5 with 3 folders targets folders[2].
  auto target = state_->folders[folder % state_->folders.size()];
  auto [sender, receiver] = async::one_shot<std::string>();
  // The sender is registered before the frame is queued, so an answer can never arrive before its
  // entry exists.
  state_->pending.emplace(req_id, std::move(sender));
  target->out.push(std::move(frame));
  // A peer that stops answering must not hang the whole run.
  asio::steady_timer limit(state_->io, std::chrono::seconds(120));
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (receiver.receive() || limit.async_wait(kAwait));
  // Erasing here also clears the entry when the timer won, so a late answer is dropped by
  // ws_reader.
  state_->pending.erase(req_id);
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

void BenchService::close_all() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  // Each writer receives the close request after any frames already queued ahead of it.
  for (auto& folder : state_->folders) folder->out.push(std::nullopt);
}

// Matches only the exact prefix with no whitespace. {"reqId":"r7","ok":true} yields "r7", while a
// frame beginning { "reqId" yields an empty string.
std::string leading_req_id(const std::string& frame) {
  constexpr std::string_view kPrefix = R"({"reqId":")";
  if (!frame.starts_with(kPrefix)) return {};
  auto end = frame.find('"', kPrefix.size());
  if (end == std::string::npos) return {};
  return frame.substr(kPrefix.size(), end - kPrefix.size());
}

bool result_ok(const std::string& frame) {
  std::string_view tail(frame);
  // Searches only the last 256 bytes, so an 8 MiB read result is not scanned end to end.
  if (tail.size() > 256) tail.remove_prefix(tail.size() - 256);
  return tail.find(R"("ok":true)") != std::string_view::npos;
}

}  // namespace skw::bench
