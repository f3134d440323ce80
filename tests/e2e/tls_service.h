#pragma once
// A scriptable stand-in for the service, for end-to-end runs of the real helper: an HTTPS server
// for the desktop configuration and a WSS bridge endpoint, both on 127.0.0.1 with a certificate of
// a throw-away CA that only the helper child trusts. The servers run on a thread of their own, so
// a test drives the helper child with blocking calls and the service with calls that wait for
// their coroutine with a deadline.

#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skw::testing {

inline constexpr std::chrono::milliseconds kServiceWait{30000};

// An io_context run by its own thread until destruction.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `op` on the thread and waits for it; nothing when `limit` passed first (`op` is then
  // cancelled).
  template <typename T>
  std::optional<T> wait(boost::asio::awaitable<T> op, std::chrono::milliseconds limit = kServiceWait) {
    auto future = boost::asio::co_spawn(io_, within(std::move(op), limit), boost::asio::use_future);
    return future.get();
  }
  // The same for an operation without a result: whether it finished in time.
  bool wait_done(boost::asio::awaitable<void> op, std::chrono::milliseconds limit = kServiceWait);

  // Stops running the io_context (its objects can then be destroyed from this thread).
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// One bridge connection seen from the service; every call runs on the service's thread.
class BridgePeer {
 public:
  BridgePeer(IoThread& io, std::unique_ptr<WsPeer> peer) : io_(io), peer_(std::move(peer)) {}
  ~BridgePeer();
  BridgePeer(const BridgePeer&) = delete;
  BridgePeer& operator=(const BridgePeer&) = delete;

  std::optional<std::string> header(std::string_view name) const { return peer_->header(name); }

  // The next message; nothing when the connection ended or `limit` passed.
  std::optional<std::string> read(std::chrono::milliseconds limit = kServiceWait);
  // The next message parsed as a JSON object (fails the test when it is not one).
  std::optional<boost::json::object> read_frame(std::chrono::milliseconds limit = kServiceWait);
  // The "bridge_hello" that opens the connection, answered with "bridge_ready".
  std::optional<boost::json::object> greet();
  // Reads until the "bridge_result" of `req_id`, skipping other frames; returns its "result".
  std::optional<boost::json::object> result_of(std::string_view req_id,
                                               std::chrono::milliseconds limit = kServiceWait);
  // Whether the connection ended (a close frame or the end of the stream) within `limit`, reading
  // and dropping messages meanwhile.
  bool wait_end(std::chrono::milliseconds limit = kServiceWait);

  bool send(std::string text);
  // Sends a "bridge_exec" with the request's members and the "reqId".
  bool send_request(std::string_view req_id, boost::json::object request);
  void close(std::uint16_t code, std::string reason);
  void drop();
  std::optional<std::uint16_t> close_code() const { return peer_->close_code(); }

 private:
  IoThread& io_;
  std::unique_ptr<WsPeer> peer_;
};

// How the service's desktop configuration answers.
enum class ConfigAnswer {
  Ports,     // 200 with the bridge port as apiPort and the configuration's own port as webPort
  Redirect,  // 301 to the bridge port
  Garbage,   // 200 with a body that is not JSON
  Silent,    // accepts the connection and never answers
};

// How the port the configuration names as apiPort answers.
enum class BridgeAnswer {
  Accepts,  // the bridge endpoint
  Stalled,  // finishes TLS, reads the opening request and never answers it
};

class TlsService {
 public:
  explicit TlsService(ConfigAnswer answer = ConfigAnswer::Ports, BridgeAnswer bridge = BridgeAnswer::Accepts);
  ~TlsService();

  // The address handed to the helper with --server: the configuration server's origin.
  std::string address() const;
  std::uint16_t config_port() const;
  std::uint16_t bridge_port() const;
  // Whether a request head that `match` accepts reached the configuration's port within `limit`.
  bool wait_for_config_request(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds limit = kServiceWait);

  // The next bridge connection that completed its opening handshake, or nothing after `limit`.
  std::unique_ptr<BridgePeer> accept(std::chrono::milliseconds limit = kServiceWait);

  // Whether an opening request reached the stalled bridge port within `limit`.
  bool wait_for_stalled_attempt(std::chrono::milliseconds limit = kServiceWait);

  // Variables a helper child needs to trust the service (and only it).
  std::map<std::string, std::optional<std::string>> trust_environment() const;

  IoThread& io() { return *io_; }

 private:
  TestCa ca_;
  ServerCert cert_;
  TempDir empty_cert_dir_;
  std::unique_ptr<IoThread> io_;
  std::unique_ptr<WsTestServer> bridge_;
  std::unique_ptr<HttpTestServer> config_;
  std::unique_ptr<HttpTestServer> stalled_;
};

}  // namespace skw::testing
