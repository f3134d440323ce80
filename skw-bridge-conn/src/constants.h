#pragma once
// Close codes and reasons with which the service refuses a folder's connection.

#include <cstdint>
#include <optional>
#include <string_view>

namespace skw {

// Close code of a policy refusal; only with this code do the reasons below count.
inline constexpr std::uint16_t kPolicyCloseCode = 1008;

// The account reasons: the key or the account cannot be used, so reconnecting soon is pointless.
enum class AccountCloseReason {
  ApiKeyRevoked,
  ApiKeyInvalid,
  ApiKeyExpired,
  ApiKeyInactive,
  AccountDisabled,
  AccountDeleted,
  BridgeScopeRequired,
};

// Close reason (and status code) of a refusal because another app is connected with the same
// device identifier.
inline constexpr std::string_view kDeviceConflictReason = "device_conflict";
// Status text of a device-conflict refusal.
extern const std::string_view kDeviceConflictText;

// The account reason written exactly as `reason` (case matters), if any.
[[nodiscard]] std::optional<AccountCloseReason> parse_auth_close_reason(std::string_view reason);

// The reason's text on the wire, which is also the status code reported for it ("api_key_revoked").
[[nodiscard]] std::string_view close_reason_code(AccountCloseReason reason);

// The status text reported for the reason.
[[nodiscard]] std::string_view close_reason_text(AccountCloseReason reason);

// How a closed connection is to be handled.
enum class CloseKind {
  Account,         // code 1008 with an account reason
  DeviceConflict,  // code 1008 with "device_conflict"
  Ordinary,        // anything else, including a connection lost without a close frame
};

// `code` is absent when the connection ended without a close frame.
[[nodiscard]] CloseKind close_kind(std::optional<std::uint16_t> code, std::string_view reason);

}  // namespace skw
