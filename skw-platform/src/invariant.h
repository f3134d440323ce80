#pragma once
// Internal failures: an invariant that breaks anywhere in the process is reported one fixed way.
//
// The process installs its handler once at start (the helper prints the failing file and line and
// exits with code 101); until then a broken invariant prints the location and aborts.

#include <source_location>

namespace skw {

// Called with the base name of the source file and the line of the failing check. Must not return.
using InvariantHandler = void (*)(const char* file, unsigned line) noexcept;

void set_invariant_handler(InvariantHandler handler) noexcept;

// Reports a broken invariant at `where` through the installed handler.
[[noreturn]] void invariant_failed(std::source_location where = std::source_location::current()) noexcept;

// The base name of a source path ("skw-helper/src/app.cpp" → "app.cpp").
const char* source_base_name(const char* path) noexcept;

}  // namespace skw

// Checks an invariant of the program (not an expected failure, which is a value).
#define SKW_INVARIANT(condition)                                \
  do {                                                          \
    if (!(condition)) [[unlikely]]                              \
      ::skw::invariant_failed(std::source_location::current()); \
  } while (false)
