#pragma once
// One open WebSocket of a folder's connection: outgoing messages queued under a size budget,
// keep-alive pings, the silence limit, the delayed hello and the graceful close.
//
// A session is owned by one task (its connection actor): only the owner calls its member
// functions. Reading, writing and the timers run inside the session on the socket's own strand, so
// the owner sees only whole events through `next_event`.

#include "skw-bridge-conn/src/transport.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace skw {

// Budget of queued outgoing payload bytes; a message that would go above it breaks the session.
inline constexpr std::uint64_t kOutgoingBudget = 16 * 1024 * 1024;
// Close code reported for a close frame without a status code.
inline constexpr std::uint16_t kCloseNoStatus = 1005;
// Close code reported when the connection ended without a close frame, went silent, overflowed or
// did not finish its close in time.
inline constexpr std::uint16_t kCloseAbnormal = 1006;

// Timing of a session. The defaults are the helper's values; the connection actor may pass its own
// ping interval and idle limit, and tests shorten them.
struct SessionSettings {
  std::chrono::milliseconds ping_interval{30000};  // at least 1 ms is used
  std::chrono::milliseconds idle_limit{75000};     // longest silence before the connection is dead
  std::chrono::milliseconds hello_delay{300};
  std::chrono::milliseconds close_deadline{30000};  // after start-close
};

// A text or binary message that holds valid JSON.
struct SessionMessage {
  boost::json::value value;
};

// The end of the session: the code and reason of the first close frame received (1005 and an
// empty reason for a frame without code), or 1006 without reason.
struct SessionClosed {
  std::uint16_t code = kCloseAbnormal;
  std::optional<std::string> reason;

  bool operator==(const SessionClosed&) const = default;
};

using SessionEvent = std::variant<SessionMessage, SessionClosed>;

class Session {
 public:
  // Starts the session on an opened WebSocket. `hello` is queued `hello_delay` after this unless
  // closing has started by then; messages sent before go out first. The ping timer's first tick
  // comes one interval after this, and silence is measured from here until the first message.
  Session(WebSocket socket, std::string hello, SessionSettings settings = {});
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  // Drops the connection at once, without a close frame and without an event.
  ~Session();

  // Queues the value as one text message (compact, members in ascending byte order).
  void send(const boost::json::value& value);
  // Queues a text message as it is.
  void send_text(std::string text);

  // The next event: a received message, or the end of the session. Invalid JSON is dropped.
  // Once the session has reported its end, every later call reports the same end at once. A wait
  // that is cancelled loses nothing.
  [[nodiscard]] boost::asio::awaitable<SessionEvent> next_event();

  // Begins the graceful close: the hello is not sent if it is still pending, no more pings are
  // queued, a close frame without status code follows the queued messages, and the session ends
  // at the latest `close_deadline` later.
  void start_close();
  [[nodiscard]] bool closing() const;

  // Closes an old session in the background: start-close, then received messages are dropped
  // until the session ends.
  static void discard(Session session);

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::optional<SessionClosed> ended_;
};

}  // namespace skw
