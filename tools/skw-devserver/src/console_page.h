#pragma once
// The console web page served at "/": lists connected folders, sends a request to one and shows
// its result, and shows the recent events (results, the helper's events, connections).

#include <string_view>

namespace skw::devserver {

extern const std::string_view kConsolePage;

}  // namespace skw::devserver
