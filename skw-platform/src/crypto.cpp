/*
 * Provides the small crypto helpers: SHA-256 through OpenSSL's EVP one-shot digest, lowercase hex
 * encoding, and random bytes from `getrandom`. These combine into a random version-4 UUID string,
 * or `nullopt` when randomness fails.
 */
#include "skw-platform/src/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

namespace skw::crypto {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // Emits the high nibble first, so 0xA5 becomes "a5".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // `getrandom` may fill only part of the request, so the loop continues from `filled`. EINTR is
    // retried, and any other error gives false.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes) {
  // Forces version 4 into the high nibble of byte 6 and the bits 10 into the top of byte 8, as the
  // UUID layout requires.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = to_hex(bytes);
  // Cuts the 32 hex digits into 8-4-4-4-12 groups.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::optional<std::string> uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!random_bytes(bytes)) return std::nullopt;
  return uuid_v4_from(bytes);
}

}  // namespace skw::crypto
