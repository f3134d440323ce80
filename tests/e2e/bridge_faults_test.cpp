// The running helper against a misbehaving service: refusals for account reasons and device
// conflicts, other closes, dropped and silent connections, and a result larger than the outgoing
// budget. These runs use the helper build with short delays (retry base 200 ms, maximum and
// account delay 3000 ms; for the silence case a ping every 100 ms and a silence limit of 600 ms).

#include "tests/e2e/bridge_fixture.h"

#include <fstream>

namespace skw::testing {
namespace {

constexpr const char* kShortTiming = "base=200,max=3000,account=3000";
constexpr const char* kShortSilence = "base=200,max=3000,account=3000,ping=100,idle=600";
// Well inside the 3000 ms account and conflict delays, longer than any ordinary retry (at most
// 400 ms after the first failure).
constexpr std::chrono::milliseconds kNoRetryWindow{1000};

using ConnectionFaults = BridgeEndToEnd;

// Refused connections for account reasons show the reason's own status and are retried only
// after the long delay; a later connection that is accepted works.
TEST_F(ConnectionFaults, AccountRefusalsShowTheirStatusAndRetryOnlyAfterTheLongDelay) {
  struct Refusal {
    const char* reason;
    const char* text;
  };
  const Refusal refusals[] = {
      {"api_key_invalid", "API key 가 없거나 올바르지 않습니다 — 새 키를 발급해 설정에 넣으세요"},
      {"account_disabled", "계정이 비활성화되었습니다 — 관리자에게 문의하세요"},
      {"device_conflict",
       "같은 기기 id 로 다른 앱이 이미 연결돼 있습니다 — 실행 중인 다른 Skarrow Companion·CLI 를 종료하세요"},
  };
  TlsService service;
  auto helper = start(service, kShortTiming);
  auth(*helper);
  connect(*helper, folder_);
  expect_line(*helper, folder_event("connected", folder_));
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.reason);
    expect_line(*helper, connecting());
    auto peer = service.accept();
    ASSERT_TRUE(peer);
    peer->close(1008, refusal.reason);
    expect_line(*helper, folder_status(folder_, refusal.text, refusal.reason));
    EXPECT_FALSE(service.accept(kNoRetryWindow)) << "retried before the long delay";
  }
  auto peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
}

// A policy close for another reason, a dropped TCP connection and a close frame without a code
// are ordinary drops: "reconnecting", then a new connection soon.
TEST_F(ConnectionFaults, OtherClosesAndDropsReconnect) {
  TlsService service;
  auto helper = start(service, kShortTiming);
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);

  peer->close(1008, "policy");
  expect_line(*helper, reconnecting());
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);

  peer->drop();
  expect_line(*helper, reconnecting());
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);

  peer->close(0, "");
  expect_line(*helper, reconnecting());
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
}

// A command still running when the connection drops answers on the next connection.
TEST_F(ConnectionFaults, AResultOutlivesTheConnectionItWasAskedOn) {
  TlsService service;
  auto helper = start(service, kShortTiming, {{"SKW_BRIDGE_AUTO_APPROVE", "1"}, {"SKW_BRIDGE_SANDBOX", "0"}});
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(
      peer->send_request("x1", {{"kind", "exec"}, {"command", "sleep 1; echo finished"}, {"taskId", "t1"}}));
  peer->drop();
  expect_line(*helper, reconnecting());
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  auto result = peer->result_of("x1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), true);
  EXPECT_EQ(result->at("stdout"), "finished\n");
  EXPECT_EQ(result->at("exitCode"), 0);
}

// A service that stops answering (no messages, no pongs) is given up after the silence limit.
TEST_F(ConnectionFaults, ASilentServiceIsLeftAfterTheIdleLimit) {
  TlsService service;
  auto helper = start(service, kShortSilence);
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  // Nothing is read from here on, so the helper's pings go unanswered.
  expect_line(*helper, reconnecting());
  EXPECT_TRUE(next_connection(*helper, service));
}

// A result larger than the 16 MiB outgoing budget breaks the connection instead of growing the
// queue; the next connection works.
TEST_F(ConnectionFaults, AResultAboveTheOutgoingBudgetEndsTheConnection) {
  std::ofstream(project_.path() / "big.txt") << std::string(17 * 1024 * 1024, 'x');
  TlsService service;
  auto helper = start(service, kShortTiming);
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->send_request("big", {{"kind", "read"}, {"path", "big.txt"}}));
  EXPECT_FALSE(peer->result_of("big")) << "the oversized result was sent";
  expect_line(*helper, reconnecting());
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
}

}  // namespace
}  // namespace skw::testing
