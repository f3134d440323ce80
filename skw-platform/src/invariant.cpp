/*
 * Reports broken invariants through a handler kept in one atomic pointer, falling back to printing
 * the file and line and aborting when no handler is set or the handler returns.
 */
#include "skw-platform/src/invariant.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace skw {

namespace {

[[noreturn]] void default_handler(const char* file, unsigned line) noexcept {
  std::fprintf(stderr, "internal failure (%s:%u)\n", file, line);
  std::abort();
}

std::atomic<InvariantHandler> g_handler{nullptr};

}  // namespace

void set_invariant_handler(InvariantHandler handler) noexcept { g_handler.store(handler); }

void invariant_failed(std::source_location where) noexcept {
  const char* file = source_base_name(where.file_name());
  if (InvariantHandler handler = g_handler.load()) handler(file, where.line());
  default_handler(file, where.line());
}

// Only '/' separates parts, so a path written with backslashes is returned whole.
const char* source_base_name(const char* path) noexcept {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

}  // namespace skw
