/*
 * Maps the service's policy close reasons to account reasons, their wire codes and status texts
 * through one table, and sorts a close into account, device-conflict or ordinary handling. Parsing
 * goes from wire text to enumerator, while the code and text lookups go the other way over the
 * same entries, so a reason added to the table serves all three.
 */
#include "skw-bridge-conn/src/constants.h"

#include <algorithm>
#include <array>

namespace skw {

namespace {

struct ReasonEntry {
  std::string_view code;
  std::string_view text;
  AccountCloseReason reason;
};

// One entry per AccountCloseReason enumerator, all seven present, which is what lets entry_of
// dereference its search result without a check.
constexpr std::array<ReasonEntry, 7> kAccountReasons{{
    {"api_key_revoked", "API key 가 폐기되었습니다 — 새 키를 발급해 설정에 넣으세요",
     AccountCloseReason::ApiKeyRevoked},
    {"api_key_invalid", "API key 가 없거나 올바르지 않습니다 — 새 키를 발급해 설정에 넣으세요",
     AccountCloseReason::ApiKeyInvalid},
    {"api_key_expired", "API key 가 만료되었습니다 — 새 키를 발급해 설정에 넣으세요",
     AccountCloseReason::ApiKeyExpired},
    {"api_key_inactive", "API key 가 비활성화되었습니다 — 키를 다시 켜거나 새 키를 설정에 넣으세요",
     AccountCloseReason::ApiKeyInactive},
    {"account_disabled", "계정이 비활성화되었습니다 — 관리자에게 문의하세요",
     AccountCloseReason::AccountDisabled},
    {"account_deleted", "계정이 삭제되었습니다 — 관리자에게 문의하세요", AccountCloseReason::AccountDeleted},
    {"bridge_scope_required",
     "이 API key 에는 'bridge' 스코프가 없습니다 — bridge 스코프 키를 발급해 설정에 넣으세요",
     AccountCloseReason::BridgeScopeRequired},
}};

const ReasonEntry& entry_of(AccountCloseReason reason) {
  return *std::find_if(kAccountReasons.begin(), kAccountReasons.end(),
                       [reason](const ReasonEntry& e) { return e.reason == reason; });
}

}  // namespace

const std::string_view kDeviceConflictText =
    "같은 기기 id 로 다른 앱이 이미 연결돼 있습니다 — 실행 중인 다른 Skarrow Companion·CLI 를 종료하세요";

std::optional<AccountCloseReason> parse_auth_close_reason(std::string_view reason) {
  for (const auto& entry : kAccountReasons) {
    if (entry.code == reason) return entry.reason;
  }
  return std::nullopt;
}

std::string_view close_reason_code(AccountCloseReason reason) { return entry_of(reason).code; }

std::string_view close_reason_text(AccountCloseReason reason) { return entry_of(reason).text; }

// The code is checked first, so a reason only counts under 1008: 1008 with "device_conflict" is
// DeviceConflict, 1000 with "api_key_revoked" is Ordinary, and an absent code never equals 1008.
CloseKind close_kind(std::optional<std::uint16_t> code, std::string_view reason) {
  if (code != kPolicyCloseCode) return CloseKind::Ordinary;
  if (parse_auth_close_reason(reason)) return CloseKind::Account;
  if (reason == kDeviceConflictReason) return CloseKind::DeviceConflict;
  return CloseKind::Ordinary;
}

}  // namespace skw
