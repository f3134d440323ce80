/*
 * Tests RequestGuard::check, which refuses a message whose expiresAt plus two minutes lies before
 * now, or whose text reqId it has already accepted among the 2000 most recent. verdict serializes
 * the refusal, so each case compares the whole refusal object. Expiry is checked first, and only
 * accepted requests are remembered.
 */
#include "skw-bridge-core/src/request_guard.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

namespace skw {
namespace {

// A time in milliseconds; the expiry cases sit around kNow - 120000 = 1699999880000.
constexpr double kNow = 1'700'000'000'000.0;
const std::string kExpired =
    R"({"error":"만료된 요청이라 실행하지 않았습니다","ok":false,"rejected":"expired"})";
const std::string kDuplicate =
    R"({"error":"이미 처리한 요청이라 다시 실행하지 않았습니다","ok":false,"rejected":"duplicate"})";

BridgeMsg msg(const std::string& json) { return BridgeMsg::from_json(boost::json::parse(json)); }

BridgeMsg with_id(const std::string& id) { return msg(R"({"kind":"read","reqId":")" + id + R"("})"); }

// "" when the request may run, else the refusal as JSON text.
std::string verdict(RequestGuard& guard, const BridgeMsg& request, double now = kNow) {
  auto refusal = guard.check(request, now);
  return refusal ? boost::json::serialize(refusal->to_json()) : "";
}

// A request is refused when expiresAt + 120000 < now. 1699999879999 + 120000 = 1699999999999 is
// one below kNow, while 1699999880000 lands exactly on it and passes. Half a millisecond counts,
// and a text value is no deadline.
TEST(RequestGuard, ExpiryAddsTwoMinutesOfGrace) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {"exactly 120000 ms before now", R"({"expiresAt":1699999880000})", ""},
      {"one millisecond later", R"({"expiresAt":1699999879999})", kExpired},
      {"half a millisecond later", R"({"expiresAt":1699999879999.5})", kExpired},
      {"in the future", R"({"expiresAt":1700000000001})", ""},
      {"zero is a deadline too", R"({"expiresAt":0})", kExpired},
      {"no deadline", R"({})", ""},
      {"a text is no deadline", R"({"expiresAt":"1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestGuard guard;
    EXPECT_EQ(verdict(guard, msg(c.json)), c.expected);
  }
}

TEST(RequestGuard, ExpiredRequestsAreNotRemembered) {
  RequestGuard guard;
  EXPECT_EQ(verdict(guard, msg(R"({"reqId":"r1","expiresAt":1})")), kExpired);
  EXPECT_EQ(guard.size(), 0u);
  EXPECT_EQ(verdict(guard, with_id("r1")), "");
}

// r1 is already remembered, yet the expired copy gets kExpired, not kDuplicate.
TEST(RequestGuard, ExpiryIsCheckedBeforeDuplicates) {
  RequestGuard guard;
  EXPECT_EQ(verdict(guard, with_id("r1")), "");
  EXPECT_EQ(verdict(guard, msg(R"({"reqId":"r1","expiresAt":1})")), kExpired);
}

TEST(RequestGuard, RefusesATextIdSeenBefore) {
  RequestGuard guard;
  EXPECT_EQ(verdict(guard, with_id("r1")), "");
  EXPECT_EQ(verdict(guard, with_id("r2")), "");
  EXPECT_EQ(verdict(guard, with_id("r1")), kDuplicate);
  EXPECT_EQ(verdict(guard, with_id("r1")), kDuplicate);
  EXPECT_EQ(verdict(guard, with_id("R1")), "");
  // The empty text is a text id like any other and is remembered too; size 4 counts r1, r2, R1 and
  // "".
  EXPECT_EQ(verdict(guard, msg(R"({"reqId":""})")), "");
  EXPECT_EQ(verdict(guard, msg(R"({"reqId":""})")), kDuplicate);
  EXPECT_EQ(guard.size(), 4u);
}

// Only text ids are remembered; numbers, null and absent ids pass every time.
TEST(RequestGuard, RequestsWithoutATextIdAreNeverDuplicates) {
  RequestGuard guard;
  for (const char* json : {R"({"reqId":7})", R"({"reqId":7})", R"({"reqId":null})", R"({})", R"({})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(verdict(guard, msg(json)), "");
  }
  EXPECT_EQ(guard.size(), 0u);
  // The number 7 and the text "7" are different ids.
  EXPECT_EQ(verdict(guard, with_id("7")), "");
  EXPECT_EQ(verdict(guard, msg(R"({"reqId":7})")), "");
}

TEST(RequestGuard, RemembersThe2000MostRecentIds) {
  RequestGuard guard;
  ASSERT_EQ(verdict(guard, with_id("first")), "");
  for (int i = 1; i <= 1999; ++i) ASSERT_EQ(verdict(guard, with_id("id" + std::to_string(i))), "");
  EXPECT_EQ(guard.size(), 2000u);
  EXPECT_EQ(verdict(guard, with_id("first")), kDuplicate);

  // id2000 is the 2001st id and drops the oldest one, "first"; the earlier duplicate hit on
  // "first" did not make it recent.
  ASSERT_EQ(verdict(guard, with_id("id2000")), "");
  EXPECT_EQ(guard.size(), 2000u);
  EXPECT_EQ(verdict(guard, with_id("first")), "");  // forgotten, accepted and remembered again
  EXPECT_EQ(verdict(guard, with_id("first")), kDuplicate);
  // Remembering "first" again pushed out the next oldest id, and only that one.
  EXPECT_EQ(verdict(guard, with_id("id2")), kDuplicate);
  EXPECT_EQ(verdict(guard, with_id("id1")), "");
}

}  // namespace
}  // namespace skw
