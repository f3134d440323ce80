#pragma once
// Command line of skw-devserver.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace skw::devserver {

struct Options {
  // Address to listen on. Only loopback unless the user names another address.
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: chosen by the system
  // Ports announced by GET /api/desktop/config; the listening port when absent.
  std::optional<std::uint16_t> config_api_port;
  std::optional<std::uint16_t> config_web_port;
  // Certificate chain and key (PEM). With them, connections that start with a TLS handshake are
  // served over TLS (https, wss); plain connections (http, ws) are always served too.
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  // Keys that open a bridge connection.
  std::set<std::string> keys;
  // Keys refused with a given account reason (e.g. a revoked key).
  std::map<std::string, std::string> refused_keys;
  // A second connection of a device that is already connected is refused with "device_conflict";
  // otherwise the newer connection replaces the older one.
  bool device_conflict = false;
  // How long POST /api/folders/{id}/requests waits for the result by default.
  std::uint64_t request_timeout_ms = 300000;
  // Number of console events kept.
  std::size_t event_capacity = 500;
  bool help = false;
};

// The usage text printed by --help.
extern const char* const kUsage;

// Parses the arguments (without the program name). Reads key files named by --key-file.
[[nodiscard]] tl::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// The keys in a key file: one key a line, surrounding white space trimmed, empty lines and lines
// starting with "#" skipped.
[[nodiscard]] tl::expected<std::vector<std::string>, std::string> read_key_file(
    const std::filesystem::path& file);

}  // namespace skw::devserver
