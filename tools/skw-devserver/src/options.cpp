/*
 * Turns the argument list into Options. Flags stand alone; every other option takes the next
 * argument as its value. A repeated single-valued option overwrites the earlier value, while
 * --key, --key-file and --refuse-key accumulate. Values are checked as they are read, so the first
 * bad one ends parsing with an error text, and the TLS pair is checked after all arguments.
 */
#include "tools/skw-devserver/src/options.h"

#include "tools/skw-devserver/src/frames_out.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace skw::devserver {

const char* const kUsage =
    "usage: skw-devserver [options]\n"
    "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N               port to listen on (default 0: any free port)\n"
    "  --api-port N           apiPort announced by /api/desktop/config (default: the port)\n"
    "  --web-port N           webPort announced by /api/desktop/config (default: the port)\n"
    "  --tls-cert FILE        certificate chain (PEM) for https/wss\n"
    "  --tls-key FILE         private key (PEM) for https/wss\n"
    "  --key KEY              an API key that opens bridge connections (repeatable)\n"
    "  --key-file FILE        API keys, one a line\n"
    "  --refuse-key KEY=REASON  refuse KEY with an account reason, e.g. api_key_revoked\n"
    "  --device-conflict      refuse a second connection of a connected device\n"
    "  --request-timeout-ms N how long the console waits for a result (default 300000)\n";

namespace {

std::string trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  // All-white-space text gives an empty string, so such key-file lines are skipped.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only the whole text as an unsigned decimal in T's range passes: "80x" stops early, "70000"
  // overflows uint16_t, and "+1", "-1" or " 1" fail at the first character.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> read_key_file(const std::filesystem::path& file) {
  // Binary mode keeps a Windows "\r" at line ends, which trim then removes.
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected("cannot read key file " + file.string());
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    auto key = trim(line);
    // The "#" test runs after trimming, so an indented "#" line is a comment too.
    if (key.empty() || key.front() == '#') continue;
    keys.push_back(std::move(key));
  }
  return keys;
}

tl::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--device-conflict") {
      options.device_conflict = true;
      continue;
    }
    // Any argument that is not a flag needs a value; a trailing unknown word or an option missing
    // its value both fail here.
    if (i + 1 >= args.size()) return tl::unexpected("unknown option or missing value: " + arg);
    const std::string& value = args[++i];
    // --port may be 0, letting the system choose, but an announced apiPort or webPort of 0 is
    // refused.
    auto port = [&](std::optional<std::uint16_t>& out, bool zero_ok) -> bool {
      auto number = parse_number<std::uint16_t>(value);
      if (!number || (*number == 0 && !zero_ok)) return false;
      out = *number;
      return true;
    };
    if (arg == "--listen") {
      options.address = value;
    } else if (arg == "--port") {
      std::optional<std::uint16_t> p;
      if (!port(p, true)) return tl::unexpected("invalid port: " + value);
      options.port = *p;
    } else if (arg == "--api-port") {
      if (!port(options.config_api_port, false)) return tl::unexpected("invalid port: " + value);
    } else if (arg == "--web-port") {
      if (!port(options.config_web_port, false)) return tl::unexpected("invalid port: " + value);
    } else if (arg == "--tls-cert") {
      options.tls_cert = value;
    } else if (arg == "--tls-key") {
      options.tls_key = value;
    } else if (arg == "--key") {
      if (value.empty()) return tl::unexpected(std::string("empty API key"));
      // Keys go into a set, so repeats collapse.
      options.keys.insert(value);
    } else if (arg == "--key-file") {
      auto keys = read_key_file(value);
      if (!keys) return tl::unexpected(keys.error());
      options.keys.insert(keys->begin(), keys->end());
    } else if (arg == "--refuse-key") {
      // Splitting at the last "=" lets a key contain "=": "a=b=api_key_revoked" refuses key "a=b"
      // with reason api_key_revoked; "=api_key_revoked" has no key and fails.
      auto equals = value.rfind('=');
      if (equals == std::string::npos || equals == 0 || !is_account_reason(value.substr(equals + 1)))
        return tl::unexpected("--refuse-key needs KEY=REASON with an account close reason: " + value);
      // A later --refuse-key for the same key replaces its reason.
      options.refused_keys[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (arg == "--request-timeout-ms") {
      auto number = parse_number<std::uint64_t>(value);
      if (!number || *number == 0) return tl::unexpected("invalid time limit: " + value);
      options.request_timeout_ms = *number;
    } else {
      return tl::unexpected("unknown option: " + arg);
    }
  }
  // Both files or neither; make_tls reads tls_key whenever tls_cert is set.
  if (options.tls_cert.has_value() != options.tls_key.has_value())
    return tl::unexpected(std::string("--tls-cert and --tls-key go together"));
  return options;
}

}  // namespace skw::devserver
