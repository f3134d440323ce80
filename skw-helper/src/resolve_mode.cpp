#include "skw-helper/src/resolve_mode.h"

#include "skw-helper/src/events.h"

namespace skw::helper {

std::string resolve_endpoints_line(std::string_view server) {
  return events::resolve_line(server, server, false);
}

}  // namespace skw::helper
