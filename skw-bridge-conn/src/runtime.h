#pragma once
// Process facilities of folder connections: the random source of the retry back-off, the wall
// clock of the request guard, and the real-path resolution that turns a folder text into its key.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace skw {

// 32 random bits from the operating system divided by 2^32, in [0, 1); 1.0 when the generator
// fails.
[[nodiscard]] double system_random_unit();

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
[[nodiscard]] std::uint64_t system_wall_clock_ms();

// The real path of `path` computed as Node.js's fs.realpathSync does in JavaScript: the path is
// resolved against the working directory, then walked one component at a time, each symbolic link
// read and resolved against its parent, and the walk restarted from the root. Failures are Node
// error texts: the null-bytes argument error, "uv_cwd", or "lstat", "stat" or "readlink" for the
// prefix that failed.
[[nodiscard]] tl::expected<std::string, std::string> node_realpath(std::string_view path);

}  // namespace skw
