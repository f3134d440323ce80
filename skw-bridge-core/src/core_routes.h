#pragma once
// The routes of the dispatcher that run outside the file kinds: the approval and run of commands,
// and the developer-tool kinds. Each takes the core by value, so the core lives as long as the route.

#include "skw-bridge-core/src/core.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace skw::core_routes {

// The approval steps of a command, then its run in `base`.
[[nodiscard]] boost::asio::awaitable<BridgeResult> exec(BridgeCore core, BridgeMsg msg, std::string base);

// A worktree request (needs the exec state).
[[nodiscard]] boost::asio::awaitable<BridgeResult> worktree(BridgeCore core, BridgeMsg msg, std::string base);

// Diagnostics of the request's paths, resolved inside `base` (needs the exec state).
[[nodiscard]] boost::asio::awaitable<BridgeResult> lsp_diagnostics(BridgeCore core, BridgeMsg msg,
                                                                   std::string base);

// Code navigation below the request's path inside `base`, on the code-navigation gate, stopping at
// `started` plus the code-navigation budget.
[[nodiscard]] boost::asio::awaitable<BridgeResult> code_nav(BridgeCore core, BridgeMsg msg, std::string base,
                                                            std::chrono::steady_clock::time_point started);

// Test-runner detection for the request's path inside `base` (needs the exec state).
[[nodiscard]] boost::asio::awaitable<BridgeResult> test_runner(BridgeCore core, BridgeMsg msg,
                                                               std::string base);

}  // namespace skw::core_routes
