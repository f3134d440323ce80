/*
 * Runs the reference peer: one coroutine per folder, all on a two-thread io_context. Each
 * coroutine connects through the shared NetConnector, performs the WebSocket handshake with the
 * key as a bearer token, and then answers frames through a Session. Reply contents are cached per
 * size in a single Replies object shared by all coroutines, so it guards its map with a mutex. A
 * separate thread reads standard input to its end and then stops the io_context, which ends the
 * run.
 */
#include "bench/load_driver/echo_peer.h"

#include "skw-bridge-conn/src/session.h"
#include "skw-bridge-conn/src/transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace skw::bench {

namespace asio = boost::asio;

namespace {

// The reply text of a given content size, made once per size.
class Replies {
 public:
  // Builds a string of size 'a' characters on the first request for that size and returns the same
  // shared string afterwards. Because 'a' needs no JSON escaping, reply_frame can insert it
  // directly.
  std::shared_ptr<const std::string> content(std::size_t size) {
    std::lock_guard lock(mutex_);
    auto& slot = by_size_[size];
    if (!slot) slot = std::make_shared<const std::string>(size, 'a');
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::shared_ptr<const std::string>> by_size_;
};

// Assembles the reply by hand. The reserve of 96 covers the 84 bytes of fixed text around the two
// values, so the appends do not reallocate.
std::string reply_frame(const std::string& req_id, const std::string& content) {
  std::string out;
  out.reserve(content.size() + req_id.size() + 96);
  out += R"({"reqId":")";
  out += req_id;
  out += R"(","result":{"content":")";
  out += content;
  out += R"(","durationMs":0,"ok":true},"type":"bridge_result"})";
  return out;
}

// A failure to parse the URL, connect or handshake is printed and ends only this folder's
// coroutine; the other folders keep going.
asio::awaitable<void> serve_folder(std::string url, std::string api_key, std::string device_id,
                                   std::shared_ptr<NetConnector> connector, std::shared_ptr<Replies> replies,
                                   std::shared_ptr<std::atomic<int>> open) {
  auto target = ws_target(url);
  if (!target) {
    std::cerr << "echo-peer: bad URL " << url << "\n";
    co_return;
  }
  auto stream = co_await connector->connect(*target);
  if (!stream) {
    std::cerr << "echo-peer: " << stream.error() << "\n";
    co_return;
  }
  // A named list: GCC 12 mishandles a braced temporary inside co_await.
  HeaderList headers;
  headers.emplace_back("Authorization", "Bearer " + api_key);
  auto socket = co_await handshake(std::move(*stream), url, std::move(headers));
  if (!socket) {
    std::cerr << "echo-peer: " << socket.error() << "\n";
    co_return;
  }
  ++*open;
  // deviceId is "echo-<index>", so each folder presents a distinct device.
  std::string hello = R"({"authClose":true,"capabilities":[],"deviceId":")" + device_id +
                      R"(","folderName":"echo","label":"echo","type":"bridge_hello"})";
  Session session(std::move(*socket), hello);
  for (;;) {
    auto event = co_await session.next_event();
    if (std::holds_alternative<SessionClosed>(event)) break;
    const auto& value = std::get<SessionMessage>(event).value;
    // Messages that are not objects, and frames whose type is not bridge_exec, are skipped without
    // a reply.
    if (!value.is_object()) continue;
    const auto& frame = value.get_object();
    auto type = frame.if_contains("type");
    if (!type || !type->is_string() || type->get_string() != "bridge_exec") continue;
    auto id = frame.if_contains("reqId");
    auto size = frame.if_contains("echoBytes");
    // A missing or non-integer echoBytes gives empty content, and a missing or non-string reqId is
    // echoed as an empty string.
    std::size_t bytes = size && size->is_int64() ? static_cast<std::size_t>(size->get_int64()) : 0;
    session.send_text(
        reply_frame(id && id->is_string() ? std::string(id->get_string()) : "", *replies->content(bytes)));
  }
  --*open;
}

}  // namespace

int run_echo_peer(const std::string& url, int folders) {
  std::string api_key;
  // Exit code 2 means the key was missing; 1 means TLS set-up failed.
  if (!std::getline(std::cin, api_key) || api_key.empty()) {
    std::cerr << "echo-peer: expected the API key on the first input line\n";
    return 2;
  }
  auto connector = NetConnector::create();
  if (connector->tls_failure()) {
    std::cerr << "echo-peer: " << *connector->tls_failure() << "\n";
    return 1;
  }
  asio::io_context io(2);
  auto replies = std::make_shared<Replies>();
  auto open = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < folders; ++i)
    asio::co_spawn(io, serve_folder(url, api_key, "echo-" + std::to_string(i), connector, replies, open),
                   asio::detached);
  // The driver ends the peer by closing its standard input.
  std::thread stdin_watch([&io] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // stop makes both run calls return, even while sessions are still open.
    io.stop();
  });
  // The helper runs its io_context on two threads; the peer does the same.
  std::thread second([&io] { io.run(); });
  // The main thread is the second of the two threads running the io_context.
  io.run();
  second.join();
  stdin_watch.join();
  return 0;
}

}  // namespace skw::bench
