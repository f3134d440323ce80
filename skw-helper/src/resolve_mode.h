#pragma once
// Resolve mode: find the service's endpoints for a server address and describe them in one line.

#include <string>
#include <string_view>

namespace skw::helper {

// The resolve line for `server`: {"bridgeUrl":…,"webUrl":…,"discovered":…}. Without discovery
// both URLs are the address exactly as given and "discovered" is false.
std::string resolve_endpoints_line(std::string_view server);

}  // namespace skw::helper
