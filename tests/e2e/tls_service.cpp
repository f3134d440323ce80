/*
 * Runs the test service's servers on a background thread and gives the test thread blocking calls
 * into them. IoThread keeps an io_context running, and every BridgePeer and TlsService call wraps
 * its work in a coroutine, spawns it on that thread and waits on the future with a deadline.
 * Servers and WebSocket peers are created, used and released only on that thread. The constructor
 * builds the servers there and sets the configuration server's canned answer from the chosen
 * ConfigAnswer. The destructor stops the thread before releasing the servers.
 */
#include "tests/e2e/tls_service.h"

#include "skw-platform/src/json.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <functional>

namespace skw::testing {

namespace asio = boost::asio;

namespace {

// Turns a void operation into a bool one so that IoThread::wait<T> can carry it; a filled optional
// then means the operation finished before the limit.
asio::awaitable<bool> finished(asio::awaitable<void> op) {
  co_await std::move(op);
  co_return true;
}

// These wrappers make each WsPeer or server call a coroutine that IoThread::wait can spawn on the
// service's thread; the peer or server is borrowed by reference and must outlive the wait.
asio::awaitable<void> close_peer(WsPeer& peer, std::uint16_t code, std::string reason) {
  co_await peer.close(code, std::move(reason));
}

asio::awaitable<bool> send_text(WsPeer& peer, std::string text) {
  co_return co_await peer.send_text(std::move(text));
}

asio::awaitable<std::optional<std::string>> read_message(WsPeer& peer) { co_return co_await peer.read(); }

// Reads until the connection ends.
asio::awaitable<void> read_to_end(WsPeer& peer) {
  // Messages are discarded; only an empty read, meaning the connection ended, leaves the loop.
  for (;;) {
    auto message = co_await peer.read();
    if (!message) co_return;
  }
}

asio::awaitable<std::unique_ptr<WsPeer>> accept_peer(WsTestServer& server) {
  co_return co_await server.accept();
}

// Builds the canned HTTP answer. With bridge port 4000 and configuration port 5000, Ports gives
// the body {"data":{"apiPort":4000,"webPort":5000}}. Silent returns an empty string, which the
// constructor never installs.
std::string config_response(ConfigAnswer answer, std::uint16_t config_port, std::uint16_t bridge_port) {
  switch (answer) {
    case ConfigAnswer::Ports:
      return http_response(200,
                           R"({"data":{"apiPort":)" + std::to_string(bridge_port) + R"(,"webPort":)" +
                               std::to_string(config_port) + "}}",
                           "Content-Type: application/json\r\n");
    case ConfigAnswer::Redirect:
      return http_response(
          301, "", "Location: https://127.0.0.1:" + std::to_string(bridge_port) + "/api/desktop/config\r\n");
    case ConfigAnswer::Garbage:
      return http_response(200, "<html>not the configuration</html>", "Content-Type: text/html\r\n");
    case ConfigAnswer::Silent:
      break;
  }
  return {};
}

}  // namespace

// Members are built in declaration order (io_, work_, thread_), so the work guard exists before
// the thread calls run(), and run() does not return while no work is queued.
IoThread::IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

IoThread::~IoThread() { stop(); }

void IoThread::stop() {
  // stop() makes run() return even with the work guard in place. After the join the thread is no
  // longer joinable, so the destructor's second call skips the join.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

bool IoThread::wait_done(asio::awaitable<void> op, std::chrono::milliseconds limit) {
  return wait(finished(std::move(op)), limit).has_value();
}

// peer_ is moved into the coroutine, so the WsPeer is destroyed on the service's thread rather
// than on the test thread.
BridgePeer::~BridgePeer() {
  // The stream belongs to the service's thread: let it go there.
  auto release = [](std::unique_ptr<WsPeer> peer) -> asio::awaitable<void> {
    peer.reset();
    co_return;
  };
  io_.wait_done(release(std::move(peer_)));
}

std::optional<std::string> BridgePeer::read(std::chrono::milliseconds limit) {
  // A timeout and the end of the connection both come back as nothing.
  auto message = io_.wait(read_message(*peer_), limit);
  if (!message) return std::nullopt;
  return std::move(*message);
}

std::optional<boost::json::object> BridgePeer::read_frame(std::chrono::milliseconds limit) {
  auto message = read(limit);
  if (!message) return std::nullopt;
  boost::system::error_code ec;
  auto value = boost::json::parse(*message, ec);
  // A message that is not a JSON object adds a non-fatal failure and then looks to the caller just
  // like a timeout.
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << *message;
    return std::nullopt;
  }
  return std::move(value.as_object());
}

std::optional<boost::json::object> BridgePeer::greet() {
  auto hello = read_frame();
  if (!hello) return std::nullopt;
  // A wrong type only fails the expectation; the peer still answers with bridge_ready.
  EXPECT_EQ(hello->at("type"), "bridge_hello") << boost::json::serialize(*hello);
  if (!send(R"({"type":"bridge_ready"})")) return std::nullopt;
  return hello;
}

std::optional<boost::json::object> BridgePeer::result_of(std::string_view req_id,
                                                         std::chrono::milliseconds limit) {
  // One deadline covers all frames, and each read gets only the time left. With a 1000 ms limit
  // and an unrelated frame after 300 ms, the next read waits about 700 ms.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto frame = read_frame(left);
    if (!frame) return std::nullopt;
    const auto* type = frame->if_contains("type");
    const auto* id = frame->if_contains("reqId");
    // Frames with any other type or reqId are skipped. The "result" member is taken with at() and
    // as_object(), so a matching frame without an object result throws.
    if (type != nullptr && *type == "bridge_result" && id != nullptr && id->is_string() &&
        id->as_string() == req_id)
      return frame->at("result").as_object();
  }
}

bool BridgePeer::wait_end(std::chrono::milliseconds limit) {
  return io_.wait_done(read_to_end(*peer_), limit);
}

bool BridgePeer::send(std::string text) {
  // A send that does not finish in the default wait counts as a failed send.
  return io_.wait(send_text(*peer_, std::move(text))).value_or(false);
}

bool BridgePeer::send_request(std::string_view req_id, boost::json::object request) {
  // Any "type" or "reqId" the caller put in `request` is overwritten.
  request["type"] = "bridge_exec";
  request["reqId"] = req_id;
  return send(json::write_sorted(request));
}

void BridgePeer::close(std::uint16_t code, std::string reason) {
  EXPECT_TRUE(io_.wait_done(close_peer(*peer_, code, std::move(reason))));
}

void BridgePeer::drop() {
  auto drop_now = [](WsPeer& peer) -> asio::awaitable<void> {
    peer.drop();
    co_return;
  };
  io_.wait_done(drop_now(*peer_));
}

// The certificate is issued by ca_ for both localhost and 127.0.0.1. make_servers captures by
// reference, which works only because wait_done blocks until it finishes.
TlsService::TlsService(ConfigAnswer answer, BridgeAnswer bridge)
    : cert_(ca_.issue({"localhost"}, {"127.0.0.1"})), io_(std::make_unique<IoThread>()) {
  // The servers are made on the service's thread, which touches them from then on.
  auto make_servers = [&]() -> asio::awaitable<void> {
    auto executor = io_->executor();
    bridge_ = std::make_unique<WsTestServer>(executor, &cert_);
    config_ = std::make_unique<HttpTestServer>(executor, std::nullopt, &cert_);
    std::uint16_t api_port = bridge_->port();
    // With Stalled, the configuration names a plain test HTTP server's port as apiPort, so the
    // helper's upgrade request reaches a server that never answers it.
    if (bridge == BridgeAnswer::Stalled) {
      stalled_ = std::make_unique<HttpTestServer>(executor, std::nullopt, &cert_);
      api_port = stalled_->port();
    }
    // With Silent no response is set, so the configuration server takes connections and never
    // replies.
    if (answer != ConfigAnswer::Silent)
      config_->set_response(config_response(answer, config_->port(), api_port));
    co_return;
  };
  EXPECT_TRUE(io_->wait_done(make_servers()));
}

TlsService::~TlsService() {
  // The io_context is stopped first so that no handler runs while the servers are destroyed on
  // this thread.
  io_->stop();
  stalled_.reset();
  config_.reset();
  bridge_.reset();
}

std::string TlsService::address() const { return "https://127.0.0.1:" + std::to_string(config_port()); }
std::uint16_t TlsService::config_port() const { return config_->port(); }
std::uint16_t TlsService::bridge_port() const { return bridge_->port(); }
namespace {

// Whether a request head that `match` accepts reached `server` within `limit`. The heads are read
// on the service's thread.
bool wait_for_head(IoThread& io, const HttpTestServer& server,
                   const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  // The recorded heads are copied on the service's thread, where the server appends to them.
  auto copy = [](const HttpTestServer& s) -> asio::awaitable<std::vector<std::string>> {
    co_return s.requests();
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A copy that times out counts as no heads at all.
    auto heads = io.wait(copy(server)).value_or(std::vector<std::string>{});
    if (std::any_of(heads.begin(), heads.end(), match)) return true;
    // The deadline is checked after the match, so even a zero limit looks once. The loop then
    // polls every 20 ms.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool TlsService::wait_for_config_request(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit) {
  return wait_for_head(*io_, *config_, match, limit);
}

bool TlsService::wait_for_stalled_attempt(std::chrono::milliseconds limit) {
  // Any request head at all counts as an attempt.
  return wait_for_head(
      *io_, *stalled_, [](const std::string&) { return true; }, limit);
}

std::unique_ptr<BridgePeer> TlsService::accept(std::chrono::milliseconds limit) {
  auto peer = io_->wait(accept_peer(*bridge_), limit);
  // Nothing is returned both on timeout and when accept yields no peer.
  if (!peer || !*peer) return nullptr;
  return std::make_unique<BridgePeer>(*io_, std::move(*peer));
}

std::map<std::string, std::optional<std::string>> TlsService::trust_environment() const {
  // SSL_CERT_FILE names the test CA file and SSL_CERT_DIR names an empty directory, so a TLS
  // library that reads these variables finds no certificate except the test CA.
  return {{"SSL_CERT_FILE", ca_.ca_file().string()}, {"SSL_CERT_DIR", empty_cert_dir_.path().string()}};
}

}  // namespace skw::testing
