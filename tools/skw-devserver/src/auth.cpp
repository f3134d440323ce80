/*
 * Checks a bridge handshake's Authorization value against the refused and configured keys and
 * yields the close reason, or nothing to admit it.
 */
#include "tools/skw-devserver/src/auth.h"

#include "tools/skw-devserver/src/frames_out.h"

namespace skw::devserver {

std::optional<std::string> refusal_reason(const Options& options, std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return std::string(kApiKeyInvalid);
  std::string key(authorization.substr(kBearer.size()));
  // A refused key wins even when it is also configured, and its own reason replaces
  // api_key_invalid.
  if (auto it = options.refused_keys.find(key); it != options.refused_keys.end()) return it->second;
  if (!key.empty() && options.keys.count(key) != 0) return std::nullopt;
  return std::string(kApiKeyInvalid);
}

}  // namespace skw::devserver
