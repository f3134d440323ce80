#pragma once
// The application loop: one task that receives every companion command, signal and internal
// message in arrival order, owns the connected folders and shuts the helper down in order.

#include "skw-bridge-conn/src/connection.h"
#include "skw-bridge-conn/src/endpoints.h"
#include "skw-helper/src/host.h"
#include "skw-helper/src/stdio.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace skw::helper {

class AsyncRuntime;

// Starts the source of companion input; it hands each line, then the end of input, to the sink.
using InputStarter = std::function<void(LineSink)>;

// Finds the service's endpoints for the server address.
using Discovery = std::function<boost::asio::awaitable<ServerEndpoints>(std::string server)>;

struct AppOptions {
  Emitter emitter;
  std::string server;
  std::shared_ptr<const Host> host;
  InputStarter start_input;    // standard input when empty
  bool handle_signals = true;  // SIGTERM and SIGINT begin the shutdown
  Discovery discover;          // endpoint discovery over HTTP when empty
  ConnectionTiming timing;     // of every folder connection
};

// After the shutdown begins, messages are still handled for this long before the folders close.
inline constexpr std::chrono::milliseconds kShutdownGrace{100};
// A retired folder's connection gets this long to report that it closed.
inline constexpr std::chrono::milliseconds kRetireLimit{35000};
// The host-name lookup (/bin/hostname) may take this long.
inline constexpr std::chrono::milliseconds kHostNameLimit{2000};

// "폴더 열기 실패: " followed by the reason, for the global "folder_open_failed" status.
inline constexpr std::string_view kFolderOpenFailedPrefix = "폴더 열기 실패: ";
inline constexpr std::string_view kFolderOpenFailedCode = "folder_open_failed";
inline constexpr std::string_view kServerErrorPrefix = "서버 오류: ";
inline constexpr std::string_view kServerErrorCode = "server_error";

// The machine's host name from /bin/hostname (empty environment, at most 2 s), trimmed;
// "localhost" when it fails or gives nothing.
boost::asio::awaitable<std::string> lookup_host_name();

// Runs the loop on `runtime` and blocks the caller until it finishes; returns the exit code (0).
int run_app(AsyncRuntime& runtime, AppOptions options);

}  // namespace skw::helper
