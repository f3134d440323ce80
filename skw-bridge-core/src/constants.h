#pragma once
// The texts the request core answers with: refusals of the request guard and of the dispatcher, the
// approval refusals of commands, and the gate label of the base-directory check.

#include <string_view>

namespace skw {

// Request guard.
inline constexpr std::string_view kExpiredText = "만료된 요청이라 실행하지 않았습니다";
inline constexpr std::string_view kDuplicateText = "이미 처리한 요청이라 다시 실행하지 않았습니다";

// Dispatcher: followed by the name of the member whose type was refused.
inline constexpr std::string_view kBadFieldPrefix = "요청 필드 형식이 올바르지 않습니다: ";
// Followed by the request's kind text.
inline constexpr std::string_view kUnsupportedKindPrefix = "지원하지 않는 kind: ";
inline constexpr std::string_view kNoExecHostText = "exec 호스트가 설정되지 않았습니다";
inline constexpr std::string_view kNoBrowserText =
    "이 디바이스는 브라우저를 쓸 수 없습니다(전용 프로필 미설정 또는 Chrome 없음)";
// The gate label of the check of a request's "folder".
inline constexpr std::string_view kBaseCheckLabel = "실행 폴더 확인";

// Command approval (each refusal carries exitCode 126).
inline constexpr std::string_view kNoCommandText = "실행할 명령이 없습니다";
// Followed by the reason of the denylist rule that matched.
inline constexpr std::string_view kDenylistPrefix = "위험 명령으로 차단됨: ";
inline constexpr std::string_view kUserDeniedText = "사용자가 명령 실행을 거부했습니다";

}  // namespace skw
