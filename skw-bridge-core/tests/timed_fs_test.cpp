/*
 * Tests the timeout settings and FsGate, which runs blocking operations on a BlockingPool with a
 * permit count and a time limit. The time limit is parsed from an optional string that falls back
 * to a default, and timeout_message states it in whole seconds. A run answers the operation's
 * value or error, a fixed internal error if it throws, or a timeout. After a timeout the operation
 * keeps its permit until it really returns, and an operation abandoned before it started never
 * runs. BlockingPipe supplies an operation that blocks in open(2) until the test lets it go.
 */
#include "skw-bridge-core/src/timed_fs.h"

#include "skw-bridge-core/tests/run_awaitable.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace skw {
namespace {

// Spaces, tabs and newlines around the value are trimmed and one leading '+' is allowed. Anything
// else falls back to 15000: empty, a sign alone, a minus, an exponent, an inner space, or a value
// above 18446744073709551615, the largest uint64. Leading zeros are accepted.
TEST(MsFromEnv, ParsesOnlyPlainUnsignedDecimal) {
  struct Case {
    std::optional<std::string_view> in;
    std::uint64_t out;
  } cases[] = {
      {std::nullopt, 15000},
      {"", 15000},
      {" \t", 15000},
      {"  +250 \n", 250},
      {"0", 0},
      {"+", 15000},
      {"-", 15000},
      {"-5", 15000},
      {"++5", 15000},
      {"1e3", 15000},
      {"12 3", 15000},
      {"\v12", 15000},  // vertical tab is not trimmed
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15000},
      {"12345678901234567890", 12345678901234567890ull},
      {"99999999999999999999", 15000},
      {"\xEF\xBC\x91", 15000},  // a full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in ? std::string(*c.in) : "absent");
    EXPECT_EQ(fs_timeout_from_env(c.in), c.out);
  }
  // The second argument is the fallback; fs_timeout_from_env's fallback is 15000, as the cases
  // show.
  EXPECT_EQ(ms_from_env(std::nullopt, 7), 7u);
}

// 1499 gives 1s, 1500 gives 2s, 499 gives 0s. For the largest uint64, 18446744073709551.615 s
// rounds to ...552; adding 500 to the milliseconds first would wrap in 64 bits.
TEST(TimeoutMessage, RoundsTheLimitToWholeSecondsHalfUp) {
  struct Case {
    std::string_view label;
    std::uint64_t ms;
    std::string_view text;
  } cases[] = {
      {"read", 15000, "read 시간 초과 (15s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
      {"write", 1499, "write 시간 초과 (1s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
      {"write", 1500, "write 시간 초과 (2s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
      {"write", 0, "write 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
      {"샌드박스 준비", 499,
       "샌드박스 준비 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
      {"x", 18446744073709551615ull,
       "x 시간 초과 (18446744073709552s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeout_message(c.label, c.ms), c.text);
}

using namespace std::chrono_literals;

// Waits up to 20 s for `done`; the gate tests below end early on success.
template <typename Pred>
bool eventually(Pred done) {
  // Polls every 1 ms and gives up only after the deadline, so a passing check returns at once.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A named pipe without a writer: opening it for reading blocks until `release` opens the writer.
class BlockingPipe {
 public:
  // The FIFO lives in its own temporary folder; construction throws if mkfifo fails.
  BlockingPipe() : path_((dir_.path() / "fifo").string()) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  // Releasing in the destructor keeps a pool thread from staying blocked in open(2) after the test
  // ends.
  ~BlockingPipe() { release(); }

  // Blocks the calling thread until released.
  void wait() {
    entered_.fetch_add(1);
    // The read end's open blocks until some writer opens; the descriptor is closed straight away,
    // because only the wakeup matters.
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
  }
  int entered() const { return entered_.load(); }

  // Lets the readers waiting in `wait` go: a writer that opens wakes every reader blocked in
  // open(2). A non-blocking writer can open only once a reader is there.
  void release() {
    // With no reader ever entered, the non-blocking writer open below could never succeed and
    // would spin for 20 s; released_ makes a second call do nothing.
    if (released_ || entered_.load() == 0) return;
    eventually([&] {
      // entered_ rises before the reader reaches open(2), and a non-blocking writer open fails
      // while no reader holds the FIFO, so this retries until the reader is really waiting.
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    });
    released_ = true;
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  std::atomic<int> entered_{0};
  bool released_ = false;
};

using Answer = tl::expected<int, std::string>;

std::string text(const Answer& answer) {
  return answer ? "ok " + std::to_string(*answer) : "error " + answer.error();
}

// The 2000 ms limit of the gates below rounds to 2s.
const std::string kReadTimeout =
    "error read 시간 초과 (2s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)";

// Accepted operation shapes: a plain value, a tl::expected whose error becomes the answer, a void
// callable answering an empty success, and one taking the abandoned flag, which is still false
// when the run finishes in time. All permits are back afterwards.
TEST(FsGate, AnswersTheOperationsResultOrError) {
  async::BlockingPool pool(4);
  FsGate gate(pool, 2, 15000);
  boost::asio::io_context io;
  EXPECT_EQ(text(testing::run_awaitable(io, gate.run("read", [] { return 42; }))), "ok 42");
  EXPECT_EQ(text(testing::run_awaitable(
                io, gate.run("read", []() -> Answer { return tl::unexpected(std::string("bad")); }))),
            "error bad");
  auto unit = testing::run_awaitable(io, gate.run("write", [] {}));
  EXPECT_TRUE(unit.has_value());
  auto flag = testing::run_awaitable(
      io, gate.run("read", [](const std::atomic<bool>& abandoned) { return abandoned.load() ? 1 : 0; }));
  EXPECT_EQ(text(flag), "ok 0");
  EXPECT_EQ(gate.available_permits(), 2u);
}

TEST(FsGate, ACrashedOperationAnswersTheInternalError) {
  async::BlockingPool pool(2);
  FsGate gate(pool, 1, 15000);
  // The exception's own text is not passed on; the answer is the fixed internal error, and the
  // permit is returned.
  auto answer = testing::run_awaitable(gate.run("read", []() -> int { throw std::runtime_error("boom"); }));
  EXPECT_EQ(text(answer), "error 내부 오류로 요청을 처리하지 못했습니다");
  EXPECT_EQ(gate.available_permits(), 1u);
}

// The largest uint64 as limit still answers the operation's value.
TEST(FsGate, AnUnboundedLimitRunsWithoutATimer) {
  async::BlockingPool pool(2);
  FsGate gate(pool, 1, 18446744073709551615ull);
  EXPECT_EQ(text(testing::run_awaitable(gate.run("read", [] { return 7; }))), "ok 7");
}

// The hung run times out after 2 s but keeps the only permit. A second run waits for that permit,
// times out, and its operation never starts. After release the hung operation finishes and returns
// the permit, and a third run succeeds.
TEST(FsGate, AHungOperationKeepsItsPermitSoLaterRunsTimeOutUntilItEnds) {
  async::BlockingPool pool(4);
  FsGate gate(pool, 1, 2000);
  BlockingPipe pipe;
  boost::asio::io_context io;
  std::atomic<bool> hung_finished{false};

  auto hung = testing::run_awaitable(io, gate.run("read", [&] {
    pipe.wait();
    hung_finished = true;
    return 1;
  }));
  EXPECT_EQ(text(hung), kReadTimeout);
  EXPECT_EQ(pipe.entered(), 1);
  EXPECT_EQ(gate.available_permits(), 0u);

  // The only permit is held by the abandoned operation: the wait for it runs into the limit and
  // the operation never starts.
  std::atomic<bool> second_ran{false};
  auto second = testing::run_awaitable(io, gate.run("read", [&] {
    second_ran = true;
    return 2;
  }));
  EXPECT_EQ(text(second), kReadTimeout);

  pipe.release();
  // The permit is returned on the pool thread after the pipe opens, independently of this thread,
  // so it is polled.
  ASSERT_TRUE(eventually([&] { return gate.available_permits() == 1; }));
  EXPECT_TRUE(hung_finished.load());
  EXPECT_EQ(text(testing::run_awaitable(io, gate.run("read", [] { return 3; }))), "ok 3");
  EXPECT_FALSE(second_ran.load());
}

// The first operation blocks the single pool thread while the second holds the other permit,
// queued. Both callers time out. Each permit is returned only when its operation ends: the queued
// one is skipped, but only once the thread frees up, so permits read 0 before release and 2 after.
TEST(FsGate, AnOperationQueuedBehindAHungOneIsSkippedOnceAbandoned) {
  // One pool thread: the second operation holds a permit but waits in the pool's queue.
  async::BlockingPool pool(1);
  FsGate gate(pool, 2, 2000);
  BlockingPipe pipe;
  boost::asio::io_context io;
  std::atomic<bool> second_ran{false};
  std::atomic<int> answers{0};
  std::string first_text;
  std::string second_text;
  // co_spawn starts both runs concurrently on io; awaiting one at a time would let the first time
  // out before the second is even queued.
  boost::asio::co_spawn(io,
                        gate.run("read",
                                 [&] {
                                   pipe.wait();
                                   return 1;
                                 }),
                        [&](std::exception_ptr, Answer a) {
                          first_text = text(a);
                          ++answers;
                        });
  boost::asio::co_spawn(io,
                        gate.run("read",
                                 [&] {
                                   second_ran = true;
                                   return 2;
                                 }),
                        [&](std::exception_ptr, Answer a) {
                          second_text = text(a);
                          ++answers;
                        });
  // Returns once both completion handlers have run, after both timeouts.
  io.run();
  EXPECT_EQ(answers.load(), 2);
  EXPECT_EQ(first_text, kReadTimeout);
  EXPECT_EQ(second_text, kReadTimeout);
  EXPECT_EQ(gate.available_permits(), 0u);

  pipe.release();
  ASSERT_TRUE(eventually([&] { return gate.available_permits() == 2; }));
  EXPECT_FALSE(second_ran.load());
}

// Eight operations on eight pool threads share two permits. Each raises running and records the
// peak, then waits until the peak reaches 2. So the first two hold their permits until both are
// in, and a third let through early would raise the peak to 3. A peak of exactly 2 also proves
// that two did run at once.
TEST(FsGate, RunsAtMostItsPermitsAtOnce) {
  async::BlockingPool pool(8);
  FsGate gate(pool, 2, 15000);
  boost::asio::io_context io;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  int done = 0;
  for (int i = 0; i < 8; ++i) {
    boost::asio::co_spawn(io,
                          gate.run("list",
                                   [&] {
                                     int now = ++running;
                                     int seen = peak.load();
                                     // On failure compare_exchange_weak reloads seen; the loop
                                     // ends once the peak is at least now or the store succeeds.
                                     while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                                     }
                                     // The first two wait for each other, so a gate that let a third through
                                     // would show it.
                                     eventually([&] { return peak.load() >= 2; });
                                     --running;
                                     return 0;
                                   }),
                          [&](std::exception_ptr, Answer a) {
                            if (a) ++done;
                          });
  }
  io.run();
  EXPECT_EQ(done, 8);
  EXPECT_EQ(peak.load(), 2);
  EXPECT_EQ(gate.available_permits(), 2u);
}

}  // namespace
}  // namespace skw
