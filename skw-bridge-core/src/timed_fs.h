#pragma once
// Time limits of file work.

#include <cstdint>
#include <optional>
#include <string_view>

namespace skw {

inline constexpr std::uint64_t kDefaultTimeoutMs = 15000;

// A millisecond setting from the environment: surrounding ASCII white space trimmed, one optional
// leading "+", then decimal digits that fit an unsigned 64-bit integer. Absent, empty, a lone sign,
// a leading "-", any other character or overflow give `fallback`.
std::uint64_t ms_from_env(std::optional<std::string_view> value, std::uint64_t fallback);

// `ms_from_env` with the default of 15000 ms.
std::uint64_t fs_timeout_from_env(std::optional<std::string_view> value);

}  // namespace skw
