#pragma once
// SHA-256, the operating system's random source and version-4 UUIDs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace skw::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);  // lower-case

// Fills `out` from the operating system's random source; false when none could be had.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// A version-4 UUID from the given 16 random bytes: byte 6 becomes (b & 0x0F) | 0x40, byte 8
// becomes (b & 0x3F) | 0x80, written as 32 lower-case hex digits in groups 8-4-4-4-12.
std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes);

// A fresh version-4 UUID, or nothing when no random bytes could be had.
std::optional<std::string> uuid_v4();

}  // namespace skw::crypto
