#pragma once
// Loopback servers for network tests: a one-response HTTP server and a scriptable WebSocket
// server, both optionally over TLS, both on 127.0.0.1 (or another loopback address) with a port
// chosen by the system. They run as coroutines on the test's io_context; Beast stays inside the
// .cpp.

#include "tests/support/test_tls.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace skw::testing {

class WsPeer;

// Runs `body` on `io` (with `io` run by this thread) until it finishes, failing the test when it
// has not finished within `limit` or ended with an exception. Use EXPECT_* inside `body`.
void run_io_test(boost::asio::io_context& io, boost::asio::awaitable<void> body,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));

namespace detail {
template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

// Waits for `op` for at most `limit`; nothing when the limit came first (`op` is then cancelled).
// The result is wrapped before the race because `a || b` flattens an awaited std::variant into its
// own result variant.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op,
                                                std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome =
      co_await (detail::as_optional(std::move(op)) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// Reads on the server's side of a WebSocket until the connection ends (answering pings meanwhile),
// then sets `ended`. The peer must outlive the reading.
boost::asio::awaitable<void> read_until_end(WsPeer& peer, bool& ended);

// Suspends the calling coroutine for `duration` (for letting time pass in timer tests).
boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);

// A complete HTTP/1.1 response with Content-Length and "Connection: close".
std::string http_response(unsigned status, std::string_view body, std::string_view extra_headers = "");

// Answers every connection with the same raw response bytes after reading the request head, then
// closes it. Without a response it accepts, reads the head and never answers.
class HttpTestServer {
 public:
  HttpTestServer(boost::asio::any_io_executor executor, std::optional<std::string> response,
                 const ServerCert* tls = nullptr, std::string address = "127.0.0.1");
  ~HttpTestServer();

  std::uint16_t port() const;
  // Changes the answer for later connections (for a body that names the server's own port).
  void set_response(std::optional<std::string> response);
  // The request heads received so far (request line and headers, up to the empty line).
  std::vector<std::string> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One accepted WebSocket connection, seen from the server.
class WsPeer {
 public:
  virtual ~WsPeer() = default;

  // Header fields of the opening handshake request, in order.
  const std::vector<std::pair<std::string, std::string>>& request_headers() const { return headers_; }
  // The value of the first header with that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;

  // The next text or binary message; nothing when the connection ended (after a close frame,
  // `close_code()` tells its code, 0 for a frame without code). Pings are answered while reading.
  virtual boost::asio::awaitable<std::optional<std::string>> read() = 0;
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<bool> send_binary(std::string bytes) = 0;
  // The WebSocket close handshake with the code (0: a frame without code) and reason.
  virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
  // Writes a close frame (with the code unless 0, and the reason) straight to the socket, then
  // drops the TCP connection without waiting for the answer. Plain connections only.
  virtual boost::asio::awaitable<void> send_close_and_drop(std::uint16_t code, std::string reason) = 0;
  // Drops the TCP connection.
  virtual void drop() = 0;

  virtual std::optional<std::uint16_t> close_code() const = 0;
  // Payloads of the pings received while reading.
  virtual const std::vector<std::string>& pings() const = 0;

 protected:
  std::vector<std::pair<std::string, std::string>> headers_;
};

class WsTestServer {
 public:
  WsTestServer(boost::asio::any_io_executor executor, const ServerCert* tls = nullptr,
               std::string address = "127.0.0.1");
  ~WsTestServer();

  std::uint16_t port() const;
  // The next connection whose opening handshake succeeded.
  boost::asio::awaitable<std::unique_ptr<WsPeer>> accept();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace skw::testing
