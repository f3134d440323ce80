#pragma once
// The helper process from entry to exit: command line, refusal of a key in the environment,
// runtime, support directory, event emitter, single-instance lock, device identifier, settings,
// the application loop, and the exit sequence.

#include "skw-bridge-conn/src/connection.h"
#include "skw-helper/src/environment.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace skw::helper {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitKeyInEnvironment = 2;
inline constexpr int kExitInstance = 3;
inline constexpr int kExitInternalFailure = 101;

// Fixed messages on standard error (each followed by a line end).
inline constexpr std::string_view kStartFailedText = "skw-helper: 기동 실패";
inline constexpr std::string_view kKeyInEnvironmentText =
    "skw-helper: SKW_COMPANION_API_KEY 는 쓰지 않는다 — 키는 stdin 의 auth 명령으로 준다";

// Budgets of the exit sequence.
inline constexpr std::chrono::milliseconds kFlushBudget{500};
inline constexpr std::chrono::milliseconds kRuntimeShutdownBudget{1000};

// "skw-helper: 내부 오류 (" + file + ":" + line + ")", without the line end.
std::string internal_failure_text(std::string_view file, unsigned line);

// Reports every broken invariant (and an uncaught exception) on standard error and exits with
// code 101 at once.
void install_internal_failure_handler();

// Runs the helper with the arguments after the program name and the process environment, on
// the process's standard input, output and error. Returns the exit code. `timing` is the
// product's unless a test build of the helper shortens it.
int helper_main(const std::vector<std::string>& args, const Environment& env,
                const ConnectionTiming& timing = {});

}  // namespace skw::helper
