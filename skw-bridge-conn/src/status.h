#pragma once
// The state of one folder's connection as reported to the application: a text for the user, a
// machine-readable code and an optional argument.

#include "skw-bridge-conn/src/constants.h"

#include <optional>
#include <string>
#include <string_view>

namespace skw {

inline constexpr std::string_view kStatusConnecting = "connecting";
inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusServerError = "server_error";
inline constexpr std::string_view kStatusReconnecting = "reconnecting";
inline constexpr std::string_view kStatusClosed = "closed";
inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusDeviceConflict = "device_conflict";

inline constexpr std::string_view kConnectingStatusText = "연결 중…";
inline constexpr std::string_view kConnectedStatusPrefix = "연결됨: ";
inline constexpr std::string_view kServerErrorStatusPrefix = "서버 오류: ";
inline constexpr std::string_view kReconnectingStatusText = "끊김 — 재연결 대기";
inline constexpr std::string_view kClosedStatusText = "종료";
inline constexpr std::string_view kIdleStatusText = "미연결";

struct Status {
  std::string text;
  std::string code;
  std::optional<std::string> arg;

  bool operator==(const Status&) const = default;

  static Status connecting();
  // "연결됨: " and the folder name; the name is the argument.
  static Status connected(std::string_view folder_name);
  // "서버 오류: " and the service's message; the message is the argument.
  static Status server_error(std::string_view message);
  // The bridge URL cannot be turned into a WebSocket target; the URL is the argument.
  static Status invalid_target(std::string_view bridge_url);
  static Status reconnecting();
  static Status closed();
  static Status idle();
  static Status device_conflict();
  // The account reason as code, with its text.
  static Status account(AccountCloseReason reason);
};

}  // namespace skw
