#pragma once
// Events for the companion: one compact JSON object per line, "ev" first, members in a fixed
// order, texts escaped by the system's JSON escaping. Each builder returns the line without its LF.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skw::helper::events {

// Process-wide status texts and codes owned by the helper itself.
inline constexpr std::string_view kIdleText = "미연결";
inline constexpr std::string_view kIdleCode = "idle";
inline constexpr std::string_view kConnectingText = "연결 중…";
inline constexpr std::string_view kConnectingCode = "connecting";
inline constexpr std::string_view kInstanceConflictText = "다른 Skarrow Companion 이 이미 실행 중입니다";
inline constexpr std::string_view kInstanceConflictCode = "instance_conflict";
inline constexpr std::string_view kInstanceLockFailedText =
    "앱 데이터 폴더를 잠그지 못해 연결하지 않았습니다";
inline constexpr std::string_view kInstanceLockFailedCode = "instance_lock_failed";
inline constexpr std::string_view kApiKeyRequiredText = "API key 필요 — 앱 설정에서 입력";
inline constexpr std::string_view kApiKeyRequiredCode = "api_key_required";

// {"ev":"status","text":…,"code":…[,"arg":…]}
std::string global_status(std::string_view text, std::string_view code,
                          std::optional<std::string_view> arg = std::nullopt);
// {"ev":"status","folder":…,"text":…,"code":…[,"arg":…]}
std::string folder_status(std::string_view folder, std::string_view text, std::string_view code,
                          std::optional<std::string_view> arg = std::nullopt);

// {"ev":"endpoints","bridgeUrl":…,"webUrl":…,"discovered":…}
std::string endpoints(std::string_view bridge_url, std::string_view web_url, bool discovered);
// The only line of resolve mode: {"bridgeUrl":…,"webUrl":…,"discovered":…}
std::string resolve_line(std::string_view bridge_url, std::string_view web_url, bool discovered);

std::string connected(std::string_view folder);
std::string disconnected(std::string_view folder);
std::string auto_approve(std::uint64_t count);
std::string approval_pending(std::string_view task_id, std::string_view tool_name, std::string_view folder);
// {"ev":"confirm","id":…,"command":…,"taskId":…|null,"base":…,"folder":…,"sandbox":…}
std::string confirm(std::uint64_t id, std::string_view command, std::optional<std::string_view> task_id,
                    std::string_view base, std::string_view folder, bool sandbox);
// {"ev":"taskEnd","taskId":…|null,"folder":…}
std::string task_end(std::optional<std::string_view> task_id, std::string_view folder);
std::string browser_control(bool user);
std::string browser_stopped();

}  // namespace skw::helper::events
