#pragma once
// The reference peer: connects like the helper, through the helper's own transport and session
// code (TLS, WebSocket, JSON parsing of every frame, the outgoing queue), but answers each
// "bridge_exec" frame at once with a result whose content is as long as the frame's "echoBytes"
// member. Comparing it with the helper leaves the cost of the request path itself.

#include <string>

namespace skw::bench {

// Reads the API key from the first line of standard input, opens `folders` connections to the
// WebSocket `url` and answers frames until standard input ends. Returns the exit code.
int run_echo_peer(const std::string& url, int folders);

}  // namespace skw::bench
