/*
 * Checks `Session` against a `WsTestServer` over plain ws on loopback. `connect` opens a client
 * session through `NetConnector`, `ws_target` and `handshake`, then pairs it with the server-side
 * `WsPeer`. Tests then drive the session with `send`, `send_text`, `start_close` and `next_event`,
 * and the peer with `read`, `send_text` and its close helpers. Every wait is wrapped in `within`,
 * so a hang becomes a failed expectation instead of a stuck test. The tests cover hello ordering,
 * JSON filtering, close reporting, pings and idle closing, the send budget, closing, discarding
 * and dropping.
 */
#include "skw-bridge-conn/src/session.h"

#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <functional>

namespace skw {

// Declared in `skw` so gtest finds it by argument-dependent lookup and prints `SessionClosed`
// values readably in failures.
void PrintTo(const SessionClosed& closed, std::ostream* out) {
  *out << "closed " << closed.code;
  if (closed.reason) *out << " \"" << *closed.reason << "\"";
}

namespace {

using namespace std::chrono_literals;
using testing::pause;
using testing::run_io_test;
using testing::within;
using testing::WsPeer;
using testing::WsTestServer;
using Clock = std::chrono::steady_clock;

// What `within(peer->read())` gives when the connection ended before the limit.
const std::optional<std::optional<std::string>> kEnded{std::optional<std::string>()};

// The hello each session sends after its delay; `connect` uses this one by default.
constexpr std::string_view kHello = R"({"type":"bridge_hello"})";

// A plain WebSocket connection to the test server, with the server's side of it.
struct Connection {
  // Optional so tests can reset it to destroy the session while the peer stays alive.
  std::optional<Session> session;
  std::unique_ptr<WsPeer> peer;
};

// On any failure it records the failure and returns a `Connection` with empty members. Callers
// check `peer` and return early.
boost::asio::awaitable<Connection> connect(WsTestServer& server, SessionSettings settings = {},
                                           std::string hello = std::string(kHello)) {
  Connection connection;
  auto connector = NetConnector::create();
  auto target = ws_target("ws://127.0.0.1:" + std::to_string(server.port()));
  auto stream = co_await connector->connect(*target);
  if (!stream) {
    ADD_FAILURE() << stream.error();
    co_return connection;
  }
  auto ws = co_await handshake(std::move(*stream), target->url, {});
  if (!ws) {
    ADD_FAILURE() << ws.error();
    co_return connection;
  }
  // The session takes ownership of the handshaken WebSocket together with the hello it will send
  // later.
  connection.session.emplace(std::move(*ws), std::move(hello), settings);
  // The server side is accepted only after the session exists, with a 5 s bound.
  auto peer = co_await within(server.accept(), 5s);
  if (peer) connection.peer = std::move(*peer);
  if (!connection.peer) ADD_FAILURE() << "the server saw no connection";
  co_return connection;
}

// Gives the close event, or `nullopt` for no event or any other kind.
std::optional<SessionClosed> closed_of(const std::optional<SessionEvent>& event) {
  if (!event || !std::holds_alternative<SessionClosed>(*event)) return std::nullopt;
  return std::get<SessionClosed>(*event);
}

// Gives the parsed JSON of a message event, or `nullopt` for anything else.
std::optional<boost::json::value> message_of(const std::optional<SessionEvent>& event) {
  if (!event || !std::holds_alternative<SessionMessage>(*event)) return std::nullopt;
  return std::get<SessionMessage>(*event).value;
}

TEST(Session, SendsQueuedMessagesBeforeTheDelayedHello) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto started = Clock::now();
    auto c = co_await connect(server);
    if (!c.peer) co_return;
    // Sent before the hello's delay has passed, so it goes out first. It is re-serialised with
    // keys sorted at every depth, including inside arrays.
    c.session->send(boost::json::parse(R"({"type":"bridge_event","b":{"z":1,"a":[{"y":2,"x":3}]}})"));
    auto first = co_await within(c.peer->read(), 5s);
    auto second = co_await within(c.peer->read(), 5s);
    auto hello_at = Clock::now();
    EXPECT_EQ(first, std::optional<std::optional<std::string>>(
                         R"({"b":{"a":[{"x":3,"y":2}],"z":1},"type":"bridge_event"})"));
    EXPECT_EQ(second, std::optional<std::optional<std::string>>(std::string(kHello)));
    // The hello is held back at least 300 ms after the test began.
    EXPECT_GE(hello_at - started, 300ms);
  }());
}

TEST(Session, DeliversJsonMessagesAndDropsTheRest) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto c = co_await connect(server);
    if (!c.peer) co_return;
    // Text that is not JSON and a single object with trailing text are both dropped. A binary
    // frame with invalid UTF-8 is still delivered, with the bad byte replaced by U+FFFD.
    co_await c.peer->send_text("not json");
    co_await c.peer->send_binary("{\"s\":\"a\xFF\"}");
    co_await c.peer->send_text(R"({"type":"bridge_ready"} x)");
    co_await c.peer->send_text(R"({"type":"bridge_ready"})");
    auto first = co_await within(c.session->next_event(), 5s);
    auto second = co_await within(c.session->next_event(), 5s);
    EXPECT_EQ(message_of(first), boost::json::parse("{\"s\":\"a\xEF\xBF\xBD\"}"));
    EXPECT_EQ(message_of(second), boost::json::parse(R"({"type":"bridge_ready"})"));
  }());
}

TEST(Session, RemembersHowTheServerClosed) {
  struct Case {
    std::string name;
    std::function<boost::asio::awaitable<void>(WsPeer&)> close;
    SessionClosed want;
  };
  // No close code is reported as 1005 with empty reason; a bare TCP drop as 1006 with no reason. A
  // close frame followed by a drop still reports the code and reason sent.
  const Case cases[] = {
      {"close handshake",
       [](WsPeer& p) { return p.close(1008, "api_key_revoked"); },
       {1008, std::string("api_key_revoked")}},
      {"close frame, then TCP dropped",
       [](WsPeer& p) { return p.send_close_and_drop(1008, "device_conflict"); },
       {1008, std::string("device_conflict")}},
      {"close frame without code", [](WsPeer& p) { return p.close(0, ""); }, {1005, std::string()}},
      {"close frame without code, then TCP dropped",
       [](WsPeer& p) { return p.send_close_and_drop(0, ""); },
       {1005, std::string()}},
      {"TCP dropped",
       [](WsPeer& p) -> boost::asio::awaitable<void> {
         p.drop();
         co_return;
       },
       {1006, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    WsTestServer server(io.get_executor());
    run_io_test(io, [&]() -> boost::asio::awaitable<void> {
      auto conn = co_await connect(server);
      if (!conn.peer) co_return;
      co_await c.close(*conn.peer);
      auto event = co_await within(conn.session->next_event(), 5s);
      EXPECT_EQ(closed_of(event), c.want);
      // The end is reported again to a later wait.
      auto again = co_await within(conn.session->next_event(), 1s);
      EXPECT_EQ(closed_of(again), c.want);
    }());
  }
}

// Lets time pass in steps until `done` holds or `limit` has passed.
boost::asio::awaitable<void> wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Polls every 10 ms against a steady-clock deadline. It returns either way; callers check the
  // condition afterwards.
  auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) co_await pause(10ms);
}

TEST(Session, PingsAtTheInterval) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    // Pings every 50 ms with an idle limit far beyond the test, so only pings are observed.
    auto c = co_await connect(server, {.ping_interval = 50ms, .idle_limit = 10s});
    if (!c.peer) co_return;
    bool ended = false;
    // The peer reads in the background, which lets it answer pings, and `ended` is set when the
    // connection ends.
    boost::asio::co_spawn(io, testing::read_until_end(*c.peer, ended), boost::asio::detached);
    co_await wait_until([&] { return c.peer->pings().size() >= 3; }, 5s);
    EXPECT_GE(c.peer->pings().size(), 3u);
    // Every ping carries an empty payload.
    for (const auto& payload : c.peer->pings()) EXPECT_EQ(payload, "");
    // Destroying the session must end the connection, which the background reader reports.
    c.session.reset();
    co_await wait_until([&] { return ended; }, 5s);
    EXPECT_TRUE(ended);
  }());
}

TEST(Session, ClosesASilentConnectionAtThePingTickAfterTheIdleLimit) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto started = Clock::now();
    // The server never reads, so no pong comes back.
    auto c = co_await connect(server, {.ping_interval = 50ms, .idle_limit = 200ms});
    if (!c.peer) co_return;
    auto event = co_await within(c.session->next_event(), 5s);
    // An idle close reports 1006 with no reason, and no earlier than the idle limit.
    EXPECT_EQ(closed_of(event), (SessionClosed{1006, std::nullopt}));
    EXPECT_GE(Clock::now() - started, 200ms);
  }());
}

TEST(Session, PongsKeepTheConnectionAlive) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto c = co_await connect(server, {.ping_interval = 50ms, .idle_limit = 400ms});
    if (!c.peer) co_return;
    bool ended = false;
    boost::asio::co_spawn(io, testing::read_until_end(*c.peer, ended), boost::asio::detached);
    // The server answers pings while the client waits for three idle limits.
    auto event = co_await within(c.session->next_event(), 1200ms);
    // No event within 1200 ms, three idle limits, shows that each pong restarts the idle time.
    EXPECT_FALSE(event.has_value());
    EXPECT_FALSE(ended);
    c.session.reset();
    co_await wait_until([&] { return ended; }, 5s);
  }());
}

TEST(Session, AcceptsQueuedPayloadUpToTheBudget) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto c = co_await connect(server);
        if (!c.peer) co_return;
        // Queued without yielding, so nothing is written in between: exactly 16 MiB.
        const std::size_t mib = 1024 * 1024;
        for (int i = 0; i < 16; ++i) c.session->send_text(std::string(mib, static_cast<char>('a' + i)));
        for (int i = 0; i < 16; ++i) {
          auto message = co_await within(c.peer->read(), 10s);
          if (!message || !*message) {
            ADD_FAILURE() << "message " << i << " missing";
            co_return;
          }
          EXPECT_EQ(**message, std::string(mib, static_cast<char>('a' + i)));
        }
      }(),
      60s);
}

TEST(Session, ClosesWhenTheQueueWouldGoOverTheBudget) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto c = co_await connect(server);
        if (!c.peer) co_return;
        const std::size_t mib = 1024 * 1024;
        for (int i = 0; i < 16; ++i) c.session->send_text(std::string(mib, 'a'));
        // One more byte goes over the budget: the session closes with 1006 and drops everything
        // queued.
        c.session->send_text("1");
        auto event = co_await within(c.session->next_event(), 5s);
        EXPECT_EQ(closed_of(event), (SessionClosed{1006, std::nullopt}));
        // The queue was dropped: the server gets nothing and sees the connection end.
        auto message = co_await within(c.peer->read(), 5s);
        EXPECT_EQ(message, kEnded);
      }(),
      60s);
}

TEST(Session, StartCloseSendsACloseFrameWithoutCodeAndSkipsThePendingHello) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto c = co_await connect(server);
    if (!c.peer) co_return;
    c.session->send_text(R"({"last":true})");
    // `closing()` turns true as soon as `start_close` is called, before any frame is written.
    EXPECT_FALSE(c.session->closing());
    c.session->start_close();
    EXPECT_TRUE(c.session->closing());
    auto last = co_await within(c.peer->read(), 5s);
    EXPECT_EQ(last, std::optional<std::optional<std::string>>(R"({"last":true})"));
    auto end = co_await within(c.peer->read(), 5s);  // the close frame, not the hello
    EXPECT_EQ(end, kEnded);
    // A code of 0 means a close frame without a code arrived; `nullopt`, as in the last test,
    // means no close frame at all.
    EXPECT_EQ(c.peer->close_code(), 0);
    // The server's answer (Beast answers a frame without code with 1000) is what the session reports.
    auto event = co_await within(c.session->next_event(), 5s);
    EXPECT_EQ(closed_of(event), (SessionClosed{1000, std::string()}));
  }());
}

TEST(Session, StartCloseEndsAtTheDeadlineWhenTheServerDoesNotAnswer) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    // A 200 ms close deadline. The peer never reads, so it never answers the close.
    auto c = co_await connect(server, {.close_deadline = 200ms});
    if (!c.peer) co_return;
    auto started = Clock::now();
    c.session->start_close();
    auto event = co_await within(c.session->next_event(), 5s);
    EXPECT_EQ(closed_of(event), (SessionClosed{1006, std::nullopt}));
    EXPECT_GE(Clock::now() - started, 200ms);
  }());
}

TEST(Session, DiscardClosesInTheBackground) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto c = co_await connect(server);
    if (!c.peer) co_return;
    co_await c.peer->send_text(R"({"dropped":true})");
    // `discard` takes the session and closes it in the background. The unread message from the
    // server is dropped, and the peer still receives a close frame without code.
    Session::discard(std::move(*c.session));
    c.session.reset();
    auto end = co_await within(c.peer->read(), 5s);
    EXPECT_EQ(end, kEnded);
    EXPECT_EQ(c.peer->close_code(), 0);
  }());
}

TEST(Session, DroppingItEndsTheConnectionWithoutCloseFrame) {
  boost::asio::io_context io;
  WsTestServer server(io.get_executor());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    auto c = co_await connect(server);
    if (!c.peer) co_return;
    // Destroying the session without closing cuts the connection without sending a close frame.
    c.session.reset();
    auto end = co_await within(c.peer->read(), 5s);
    EXPECT_EQ(end, kEnded);
    EXPECT_EQ(c.peer->close_code(), std::nullopt);
  }());
}

}  // namespace
}  // namespace skw
