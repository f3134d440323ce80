#pragma once
// The request guard of a connection: refuses requests whose deadline has passed (with a grace of
// two minutes) and requests whose text reqId was already seen among the 2000 most recent ones.

#include "skw-bridge-core/src/msg.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace skw {

// Added to a request's "expiresAt" before it is compared with the current time.
inline constexpr double kExpiryGraceMs = 120000;
// How many request ids the guard remembers.
inline constexpr std::size_t kRememberedRequestIds = 2000;

// Lives with one connection (across its reconnects) and is used by its actor only; not
// thread-safe.
class RequestGuard {
 public:
  RequestGuard();

  // Nothing when the request may run, else the refusal: "expired" when expiresAt + 120000 < now
  // (milliseconds since the Unix epoch, compared as floating-point numbers), "duplicate" when its
  // text reqId is remembered. A request that passes has its reqId remembered; once more than 2000
  // are, the oldest is forgotten. Requests without a text reqId are never duplicates.
  [[nodiscard]] std::optional<BridgeResult> check(const BridgeMsg& msg, double now_ms);

  // How many ids are remembered now.
  std::size_t size() const { return order_.size(); }

 private:
  // String hashing with a per-guard random seed, so ids chosen by the peer cannot be made to
  // collide in bulk.
  struct SeededHash {
    std::size_t seed = 0;
    std::size_t operator()(const std::string& text) const;
  };

  std::deque<std::string> order_;
  std::unordered_set<std::string, SeededHash> seen_;
};

}  // namespace skw
