/*
 * Drives request load through a peer's service and summarizes the timings. sequential awaits one
 * call at a time and records each round trip. in_flight and fixed_count instead spawn detached
 * workers on the current executor, each looping over calls, and wait until the last worker cancels
 * the crew's timer. The workers reach the caller's Peer, Failures, builder and counters by
 * reference. This works only because the spawning coroutine keeps them alive by waiting in
 * wait_crew. The frame builders return raw JSON text filled in with a fresh reqId.
 */
#include "bench/load_driver/load.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

namespace skw::bench {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

void Failures::note(const std::optional<std::string>& reply) {
  // A reply that passes result_ok is ignored. Any other reply, including no reply, is counted, and
  // only the first keeps its text, cut to 400 characters.
  if (reply && result_ok(*reply)) return;
  if (count++ == 0) first = reply ? reply->substr(0, 400) : "(no reply)";
}

boost::json::object Failures::to_json() const { return {{"count", count}, {"first", first}}; }

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  // as_tuple keeps a cancelled wait from throwing.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::vector<double>> sequential(Peer& peer, std::size_t folder, std::size_t count,
                                                FrameBuilder build, Failures& failures) {
  std::vector<double> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto id = peer.service->next_req_id();
    auto frame = build(id);
    // The clock starts after the frame is built, so only the call itself is timed.
    auto start = Clock::now();
    auto reply = co_await peer.service->call(folder, std::move(id), std::move(frame));
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    failures.note(reply);
  }
  co_return out;
}

namespace {

// Workers that run until a deadline, and the signal that the last one finished.
struct Crew {
  std::size_t running = 0;
  std::size_t completed = 0;  // within the measured window
  asio::steady_timer done;
  // Its expiry is time_point max, so done never fires on its own. It wakes waiters only when
  // cancelled.
  explicit Crew(asio::any_io_executor executor) : done(executor, asio::steady_timer::time_point::max()) {}
};

asio::awaitable<void> timed_worker(Peer& peer, std::size_t folder, Clock::time_point from,
                                   Clock::time_point until, const FrameBuilder& build, Failures& failures,
                                   Crew& crew) {
  // A worker starts a new call only before until, so its last call may finish past it. Calls that
  // finish during warmup or after until are not counted. With a 1 s warmup and 5 s measure, only
  // calls finishing between seconds 1 and 6 count.
  while (Clock::now() < until) {
    auto id = peer.service->next_req_id();
    auto frame = build(id);
    auto reply = co_await peer.service->call(folder, std::move(id), std::move(frame));
    failures.note(reply);
    auto now = Clock::now();
    if (now >= from && now < until) ++crew.completed;
  }
  // The last worker to finish cancels done, which wakes wait_crew.
  if (--crew.running == 0) crew.done.cancel();
}

asio::awaitable<void> counted_worker(Peer& peer, std::size_t& remaining, const FrameBuilder& build,
                                     Failures& failures, Crew& crew) {
  // remaining is shared by all workers, and each claims one request before calling. Exactly total
  // calls are made whatever inflight is, all to folder 0.
  while (remaining > 0) {
    --remaining;
    auto id = peer.service->next_req_id();
    auto frame = build(id);
    failures.note(co_await peer.service->call(0, std::move(id), std::move(frame)));
  }
  if (--crew.running == 0) crew.done.cancel();
}

// Loops until running reaches 0 and returns at once when it already is, for example when inflight
// is 0.
asio::awaitable<void> wait_crew(Crew& crew) {
  while (crew.running > 0) co_await crew.done.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<double> in_flight(Peer& peer, std::size_t folders, std::size_t inflight,
                                  std::chrono::milliseconds warmup, std::chrono::milliseconds measure,
                                  FrameBuilder build, Failures& failures) {
  auto executor = co_await asio::this_coro::executor;
  Crew crew(executor);
  auto from = Clock::now() + warmup;
  auto until = from + measure;
  // Set in full before any worker is spawned, so a worker that finishes early cannot drop it to
  // zero while others are yet to start.
  crew.running = inflight;
  for (std::size_t w = 0; w < inflight; ++w)
    asio::co_spawn(executor, timed_worker(peer, w % folders, from, until, build, failures, crew),
                   asio::detached);
  co_await wait_crew(crew);
  // Completions within the window divided by measure in seconds. For example, 2500 completions
  // over 5000 ms give 500 per second.
  co_return static_cast<double>(crew.completed) / std::chrono::duration<double>(measure).count();
}

asio::awaitable<void> fixed_count(Peer& peer, std::size_t total, std::size_t inflight, FrameBuilder build,
                                  Failures& failures) {
  auto executor = co_await asio::this_coro::executor;
  Crew crew(executor);
  std::size_t remaining = total;
  crew.running = inflight;
  for (std::size_t w = 0; w < inflight; ++w)
    asio::co_spawn(executor, counted_worker(peer, remaining, build, failures, crew), asio::detached);
  co_await wait_crew(crew);
}

// Built by concatenation, with members in alphabetical order like the other builders.
std::string read_frame(const std::string& req_id, const std::string& path, std::size_t echo_bytes) {
  return R"({"echoBytes":)" + std::to_string(echo_bytes) + R"(,"kind":"read","path":")" + path +
         R"(","reqId":")" + req_id + R"(","type":"bridge_exec"})";
}

FrameBuilder read_builder(std::string path, std::size_t echo_bytes) {
  // The lambda owns its own copy of path.
  return [path = std::move(path), echo_bytes](const std::string& id) {
    return read_frame(id, path, echo_bytes);
  };
}

FrameBuilder write_builder(std::shared_ptr<const std::string> content_b64) {
  // Every frame copies from the one shared base64 string. The reserve of 128 covers the fixed text
  // around it and the reqId.
  return [content_b64](const std::string& id) {
    std::string frame;
    frame.reserve(content_b64->size() + 128);
    frame += R"({"contentB64":")";
    frame += *content_b64;
    frame += R"(","echoBytes":0,"kind":"write","path":"written.bin","reqId":")";
    frame += id;
    frame += R"(","type":"bridge_exec"})";
    return frame;
  };
}

FrameBuilder exec_builder() {
  return [](const std::string& id) {
    return R"({"command":"true","echoBytes":0,"kind":"exec","reqId":")" + id +
           R"(","taskId":"bench-task-0001","type":"bridge_exec"})";
  };
}

double median(std::vector<double> values) {
  // Empty input gives NaN. {3,1,2} gives 2 and {4,1,3,2} gives 2.5.
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  // Nearest rank: p = 50 over 4 samples gives rank 2, the second smallest, and p = 99 gives
  // ceil(3.96) = 4, the largest. The clamp to 1..n maps a p near 0 to the smallest sample.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace skw::bench
