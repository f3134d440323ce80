#pragma once
// The service side of the load driver: one TLS port on loopback that answers the desktop
// configuration and accepts bridge WebSockets. Every folder that says hello is kept in arrival
// order; the driver sends it request frames and waits for the result frame with the same reqId.
//
// Everything runs on one single-threaded io_context; Beast stays inside service.cpp.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace skw::bench {

class BenchService {
 public:
  struct Settings {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::string api_key;  // the only key accepted in "Authorization: Bearer …"
  };

  // Listens on 127.0.0.1 with an ephemeral port; throws when the certificate cannot be used.
  static std::unique_ptr<BenchService> start(boost::asio::io_context& io, const Settings& settings);
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // Folders that said hello and are still connected.
  [[nodiscard]] std::size_t folder_count() const;
  // Waits until at least `count` folders are connected; false when `limit` passed first.
  boost::asio::awaitable<bool> wait_folders(std::size_t count, std::chrono::milliseconds limit);

  // A request id no earlier request of this process used ("r1", "r2", …).
  [[nodiscard]] std::string next_req_id();
  // Sends `frame` to the `folder`-th connected folder (modulo the count) and waits for the result
  // frame whose reqId is `req_id`. Nothing when no answer came within 120 s.
  boost::asio::awaitable<std::optional<std::string>> call(std::size_t folder, std::string req_id,
                                                          std::string frame);
  // Closes every folder's connection (1001) and stops accepting.
  void close_all();

  struct State;

 private:
  explicit BenchService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The reqId text at the start of a result frame ({"reqId":"…",…}), which is where the helper's
// sorted writer, the echo peer and the Node baseline all put it; empty when it is not there.
[[nodiscard]] std::string leading_req_id(const std::string& frame);
// Whether a result frame reports success: `"ok":true` near its end (members are sorted, so "ok"
// follows "content" and the other members of a read or write result).
[[nodiscard]] bool result_ok(const std::string& frame);

}  // namespace skw::bench
