/*
 * Implements the guard's expiry check and its bounded memory of request ids: a seeded hash set for
 * lookup and a deque in arrival order that hold the same ids, so the oldest id can be evicted from
 * both.
 */
#include "skw-bridge-core/src/request_guard.h"

#include "skw-bridge-core/src/constants.h"
#include "skw-platform/src/crypto.h"

#include <boost/container_hash/hash.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <span>

namespace skw {

namespace {

std::size_t random_seed() {
  std::array<std::uint8_t, sizeof(std::size_t)> bytes{};
  std::size_t seed = 0;
  // When random bytes are not available, the steady clock's tick count is used as the seed.
  if (crypto::random_bytes(std::span(bytes))) {
    std::memcpy(&seed, bytes.data(), sizeof seed);
  } else {
    seed = static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

BridgeResult refusal(std::string_view text, Rejection how) {
  BridgeResult result = BridgeResult::failure(std::string(text));
  result.rejected = how;
  return result;
}

}  // namespace

std::size_t RequestGuard::SeededHash::operator()(const std::string& text) const {
  std::size_t value = seed;
  // The seed starts the hash, so the same id hashes differently in each guard.
  boost::hash_range(value, text.begin(), text.end());
  return value;
}

RequestGuard::RequestGuard() : seen_(0, SeededHash{random_seed()}) {}

std::optional<BridgeResult> RequestGuard::check(const BridgeMsg& msg, double now_ms) {
  // With expires_at 1000, now 121001 is refused because 121000 < 121001, while now 121000 still
  // passes.
  if (msg.expires_at && *msg.expires_at + kExpiryGraceMs < now_ms) {
    return refusal(kExpiredText, Rejection::Expired);
  }
  if (!msg.req_id) return std::nullopt;
  if (seen_.contains(*msg.req_id)) return refusal(kDuplicateText, Rejection::Duplicate);
  seen_.insert(*msg.req_id);
  order_.push_back(*msg.req_id);
  // The 2001st id evicts the oldest, so at most 2000 are kept.
  if (order_.size() > kRememberedRequestIds) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return std::nullopt;
}

}  // namespace skw
