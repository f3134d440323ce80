/*
 * Builds each reported connection state from the fixed texts and codes in status.h and
 * endpoints.h, always through make, which copies the views into owned strings so a Status never
 * points into the caller's buffers. connected and server_error append their input to a prefix and
 * also keep it as the argument. invalid_target and account take their text from helper functions,
 * and the remaining states carry no argument.
 */
#include "skw-bridge-conn/src/status.h"

#include "skw-bridge-conn/src/endpoints.h"

namespace skw {

namespace {

Status make(std::string_view text, std::string_view code, std::optional<std::string> arg = std::nullopt) {
  return Status{std::string(text), std::string(code), std::move(arg)};
}

}  // namespace

Status Status::connecting() { return make(kConnectingStatusText, kStatusConnecting); }

Status Status::connected(std::string_view folder_name) {
  return make(std::string(kConnectedStatusPrefix) + std::string(folder_name), kStatusConnected,
              std::string(folder_name));
}

Status Status::server_error(std::string_view message) {
  return make(std::string(kServerErrorStatusPrefix) + std::string(message), kStatusServerError,
              std::string(message));
}

// Reported under the server-error code like server_error, but with text from invalid_address_text
// instead of the prefix, and the bridge URL as argument.
Status Status::invalid_target(std::string_view bridge_url) {
  return make(invalid_address_text(bridge_url), kStatusServerError, std::string(bridge_url));
}

Status Status::reconnecting() { return make(kReconnectingStatusText, kStatusReconnecting); }

Status Status::closed() { return make(kClosedStatusText, kStatusClosed); }

Status Status::idle() { return make(kIdleStatusText, kStatusIdle); }

Status Status::device_conflict() { return make(kDeviceConflictText, kStatusDeviceConflict); }

Status Status::account(AccountCloseReason reason) {
  return make(close_reason_text(reason), close_reason_code(reason));
}

}  // namespace skw
