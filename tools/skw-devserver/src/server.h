#pragma once
// The devserver's listener: one port for HTTP and WebSocket, plain or TLS (the first bytes of a
// connection decide when a certificate is configured). WebSocket upgrades on any path are bridge
// connections; other requests go to the API (api.h).

#include "tools/skw-devserver/src/hub.h"
#include "tools/skw-devserver/src/options.h"

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace skw::devserver {

class DevServer {
 public:
  // Listens and starts accepting on `executor`, which must be single-threaded.
  [[nodiscard]] static tl::expected<std::unique_ptr<DevServer>, std::string> start(
      boost::asio::any_io_executor executor, Options options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] bool tls() const;
  [[nodiscard]] Hub& hub();

  struct State;

 private:
  explicit DevServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The program: starts the server, prints where it listens and every event as one JSON line,
// runs until SIGINT or SIGTERM. Returns the exit code.
int run_devserver(const Options& options);

}  // namespace skw::devserver
