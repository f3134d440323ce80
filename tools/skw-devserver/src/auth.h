#pragma once
// The API-key check of a bridge connection's opening handshake.

#include "tools/skw-devserver/src/options.h"

#include <optional>
#include <string>
#include <string_view>

namespace skw::devserver {

// Nothing when the "Authorization" header value ("Bearer " and a key) names a configured key;
// otherwise the reason of the 1008 close that refuses the connection: the reason configured for
// that key, else "api_key_invalid".
[[nodiscard]] std::optional<std::string> refusal_reason(const Options& options,
                                                        std::string_view authorization);

}  // namespace skw::devserver
