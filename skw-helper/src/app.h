#pragma once
// The application loop: one task that receives every companion command, signal and internal
// message in arrival order, owns the connected folders and shuts the helper down in order.

#include "skw-helper/src/host.h"
#include "skw-helper/src/stdio.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace skw::helper {

class AsyncRuntime;

// Starts the source of companion input; it hands each line, then the end of input, to the sink.
using InputStarter = std::function<void(LineSink)>;

struct AppOptions {
  Emitter emitter;
  std::string server;
  std::shared_ptr<const Host> host;
  InputStarter start_input;    // standard input when empty
  bool handle_signals = true;  // SIGTERM and SIGINT begin the shutdown
};

// After the shutdown begins, messages are still handled for this long before the folders close.
inline constexpr std::chrono::milliseconds kShutdownGrace{100};

// Runs the loop on `runtime` and blocks the caller until it finishes; returns the exit code (0).
int run_app(AsyncRuntime& runtime, AppOptions options);

}  // namespace skw::helper
