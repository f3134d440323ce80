#pragma once
// The connection actor of one connected folder (`BridgeConnection`): keeps the folder's WebSocket
// to the service alive, says hello, hands each request to the folder's core and sends the results
// back, reports every state change, retries with randomised exponential back-off and honours the
// service's account and device-conflict refusals.

#include "skw-bridge-conn/src/notice.h"
#include "skw-bridge-conn/src/status.h"
#include "skw-bridge-conn/src/transport.h"
#include "skw-bridge-core/src/core.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skw {

// The delays and limits of a connection. The defaults are the helper's values; tests shorten them.
struct ConnectionTiming {
  std::chrono::milliseconds base_delay{10000};
  std::chrono::milliseconds max_delay{60000};  // also the device-conflict delay
  std::chrono::milliseconds account_retry_delay{600000};
  std::chrono::milliseconds attempt_limit{30000};
  std::chrono::milliseconds ping_interval{30000};
  std::chrono::milliseconds idle_limit{75000};
  std::chrono::milliseconds hello_delay{300};
};

// Everything an actor is given when its handle is made.
struct ConnectionOptions {
  std::string bridge_url;
  std::string device_id;  // the folder device identifier
  std::string label;
  std::optional<std::string> host_id;
  BridgeCore core;
  // Read at every attempt: the headers of the opening handshake.
  std::function<HeaderList()> headers;
  std::shared_ptr<Connector> connector;
  std::function<double()> random = [] { return 1.0; };  // a number in [0, 1]
  std::function<std::uint64_t()> wall_clock_ms;         // milliseconds since the Unix epoch
  std::function<void(const Status&)> on_status;
  std::function<void(const Notice&)> on_notice;
  std::function<bool()> active;  // the folder is still wanted
  // Called with every retry delay chosen after a close (for observing the back-off).
  std::function<void(std::chrono::milliseconds)> on_retry_delay;

  ConnectionTiming timing;
};

// The retry delay after `attempts` consecutive failures: c = min(max(base, max), base × 2^min(n,
// 30)), then c/2 + c/2 × r with r clamped to [0, 1] (not a number counts as 1), rounded to whole
// milliseconds with halves rounded up.
[[nodiscard]] std::chrono::milliseconds backoff_delay(std::uint32_t attempts, std::chrono::milliseconds base,
                                                      std::chrono::milliseconds max, double random);

// The handle of a folder's actor. Dropping it ends the actor at its next wait, silently.
class BridgeConnection {
 public:
  // Starts the actor, idle, on `executor` (on a strand of its own).
  BridgeConnection(boost::asio::any_io_executor executor, ConnectionOptions options);
  ~BridgeConnection();
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  void connect();
  void disconnect();
  // Tells the service whether the user holds the browser, when a session is open.
  void notify_browser_control(bool user);

  struct Command;

 private:
  struct Queue;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace skw
