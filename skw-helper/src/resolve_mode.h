#pragma once
// Resolve mode: find the service's endpoints for a server address and describe them in one line.

#include <string>
#include <string_view>

namespace skw::helper {

// The resolve line for `server` after endpoint discovery (at most 5 s):
// {"bridgeUrl":…,"webUrl":…,"discovered":…}. Runs its own event loop on the calling thread.
std::string resolve_endpoints_line(std::string_view server);

}  // namespace skw::helper
