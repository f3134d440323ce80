#include "skw-bridge-conn/src/constants.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace skw {
namespace {

struct ReasonCase {
  std::string_view reason;
  AccountCloseReason parsed;
  std::string_view text;
};

constexpr ReasonCase kReasons[] = {
    {"api_key_revoked", AccountCloseReason::ApiKeyRevoked,
     "API key 가 폐기되었습니다 — 새 키를 발급해 설정에 넣으세요"},
    {"api_key_invalid", AccountCloseReason::ApiKeyInvalid,
     "API key 가 없거나 올바르지 않습니다 — 새 키를 발급해 설정에 넣으세요"},
    {"api_key_expired", AccountCloseReason::ApiKeyExpired,
     "API key 가 만료되었습니다 — 새 키를 발급해 설정에 넣으세요"},
    {"api_key_inactive", AccountCloseReason::ApiKeyInactive,
     "API key 가 비활성화되었습니다 — 키를 다시 켜거나 새 키를 설정에 넣으세요"},
    {"account_disabled", AccountCloseReason::AccountDisabled,
     "계정이 비활성화되었습니다 — 관리자에게 문의하세요"},
    {"account_deleted", AccountCloseReason::AccountDeleted, "계정이 삭제되었습니다 — 관리자에게 문의하세요"},
    {"bridge_scope_required", AccountCloseReason::BridgeScopeRequired,
     "이 API key 에는 'bridge' 스코프가 없습니다 — bridge 스코프 키를 발급해 설정에 넣으세요"},
};

TEST(CloseReasons, AccountReasonsWithTheirStatusTexts) {
  for (const auto& c : kReasons) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(parse_auth_close_reason(c.reason), c.parsed);
    EXPECT_EQ(close_reason_code(c.parsed), c.reason);
    EXPECT_EQ(close_reason_text(c.parsed), c.text);
    EXPECT_EQ(close_kind(1008, c.reason), CloseKind::Account);
    EXPECT_EQ(close_kind(1000, c.reason), CloseKind::Ordinary);
    EXPECT_EQ(close_kind(std::nullopt, c.reason), CloseKind::Ordinary);

    std::string upper(c.reason);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(parse_auth_close_reason(upper));
    EXPECT_EQ(close_kind(1008, upper), CloseKind::Ordinary);
    EXPECT_FALSE(parse_auth_close_reason(std::string(c.reason) + " "));
  }
}

TEST(CloseReasons, DeviceConflictAndOrdinaryCloses) {
  EXPECT_FALSE(parse_auth_close_reason("device_conflict"));
  EXPECT_EQ(close_kind(1008, "device_conflict"), CloseKind::DeviceConflict);
  EXPECT_EQ(close_kind(1011, "device_conflict"), CloseKind::Ordinary);
  EXPECT_EQ(close_kind(1008, "Device_conflict"), CloseKind::Ordinary);
  EXPECT_EQ(close_kind(1008, ""), CloseKind::Ordinary);
  EXPECT_EQ(close_kind(1008, "policy"), CloseKind::Ordinary);
  EXPECT_EQ(close_kind(1006, ""), CloseKind::Ordinary);
  EXPECT_FALSE(parse_auth_close_reason(""));
  EXPECT_FALSE(parse_auth_close_reason("api_key_required"));
  EXPECT_EQ(
      kDeviceConflictText,
      "같은 기기 id 로 다른 앱이 이미 연결돼 있습니다 — 실행 중인 다른 Skarrow Companion·CLI 를 종료하세요");
}

}  // namespace
}  // namespace skw
