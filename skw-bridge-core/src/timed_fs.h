#pragma once
// Time limits of file work, and the gate every blocking file-system step of a request runs on.

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace skw {

namespace async {
class BlockingPool;
}  // namespace async

inline constexpr std::uint64_t kDefaultTimeoutMs = 15000;

// A millisecond setting from the environment: surrounding ASCII white space trimmed, one optional
// leading "+", then decimal digits that fit an unsigned 64-bit integer. Absent, empty, a lone sign,
// a leading "-", any other character or overflow give `fallback`.
std::uint64_t ms_from_env(std::optional<std::string_view> value, std::uint64_t fallback);

// `ms_from_env` with the default of 15000 ms.
std::uint64_t fs_timeout_from_env(std::optional<std::string_view> value);

// "<label> 시간 초과 (<s>s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)", with the limit
// in whole seconds rounded half up.
[[nodiscard]] std::string timeout_message(std::string_view label, std::uint64_t ms);

// The answer when a gate cannot run an operation (no permit, no worker, or the operation crashed).
inline constexpr std::string_view kInternalErrorText = "내부 오류로 요청을 처리하지 못했습니다";

namespace detail {
struct GatePermits;

template <typename R>
struct GateResult {
  using type = tl::expected<R, std::string>;
};
template <typename T>
struct GateResult<tl::expected<T, std::string>> {
  using type = tl::expected<T, std::string>;
};
}  // namespace detail

// Runs blocking file work for one folder: at most `permits` operations at a time, each on a thread
// of the blocking pool, each answered within the gate's time limit, which counts from the start of
// the run and so includes the wait for a permit.
//
// When the limit passes first, the run answers `timeout_message(label, limit)` and sets the run's
// abandon flag: an operation that has not started yet is skipped, one that has started is not
// interrupted. It runs to its end on its thread and keeps its permit until then; its result is
// dropped. A folder whose disk hangs can thus have every permit held by abandoned operations and
// answers each new run with a time-out until they finish.
//
// Copies share the permits. The pool must outlive every run and every operation it started.
class FsGate {
 public:
  FsGate(async::BlockingPool& pool, std::size_t permits, std::uint64_t timeout_ms);

  std::uint64_t timeout_ms() const { return timeout_ms_; }
  // Permits not held by any operation now.
  std::size_t available_permits() const;

  // Runs `op` (callable with no argument, or with the run's abandon flag, which long operations may
  // poll to stop early) and answers its result. An operation that answers tl::expected<T,
  // std::string> has its error passed through; any other result type R is answered as
  // tl::expected<R, std::string>. A time-out answers its text; an exception thrown by the
  // operation, or a run that cannot start, answers `kInternalErrorText`.
  template <typename Op>
  auto run(std::string label, Op op) const -> boost::asio::awaitable<
      typename detail::GateResult<std::invoke_result_t<Op&, const std::atomic<bool>&>>::type>;
  template <typename Op>
  auto run(std::string label, Op op) const
      -> boost::asio::awaitable<typename detail::GateResult<std::invoke_result_t<Op&>>::type>
  requires std::is_invocable_v<Op&>;

 private:
  using Work = std::function<void(const std::atomic<bool>& abandoned)>;

  // Runs `work` under the gate; nothing when it ran to its end, else the error text.
  boost::asio::awaitable<std::optional<std::string>> run_work(std::string label, Work work) const;

  async::BlockingPool* pool_;
  std::shared_ptr<detail::GatePermits> permits_;
  std::uint64_t timeout_ms_;
};

namespace detail {
// The answer of a gate run: the gate's error, or the value the operation left in `slot`.
template <typename Result>
boost::asio::awaitable<Result> gate_answer(boost::asio::awaitable<std::optional<std::string>> pending,
                                           std::shared_ptr<std::optional<Result>> slot) {
  std::optional<std::string> error = co_await std::move(pending);
  if (error) co_return Result(tl::unexpected(std::move(*error)));
  co_return std::move(**slot);
}
}  // namespace detail

// Not a coroutine: the operation and its result slot are set up here, so that no closure is a
// temporary of a co_await expression (GCC 12 destroys such temporaries twice).
template <typename Op>
auto FsGate::run(std::string label, Op op) const -> boost::asio::awaitable<
    typename detail::GateResult<std::invoke_result_t<Op&, const std::atomic<bool>&>>::type> {
  using Value = std::invoke_result_t<Op&, const std::atomic<bool>&>;
  using Result = typename detail::GateResult<Value>::type;
  auto slot = std::make_shared<std::optional<Result>>();
  auto shared_op = std::make_shared<Op>(std::move(op));
  Work work = [slot, shared_op](const std::atomic<bool>& abandoned) {
    if constexpr (std::is_void_v<Value>) {
      (*shared_op)(abandoned);
      slot->emplace();
    } else {
      slot->emplace((*shared_op)(abandoned));
    }
  };
  return detail::gate_answer<Result>(run_work(std::move(label), std::move(work)), std::move(slot));
}

template <typename Op>
auto FsGate::run(std::string label, Op op) const
    -> boost::asio::awaitable<typename detail::GateResult<std::invoke_result_t<Op&>>::type>
requires std::is_invocable_v<Op&> {
  auto shared_op = std::make_shared<Op>(std::move(op));
  return run(std::move(label), [shared_op](const std::atomic<bool>&) { return (*shared_op)(); });
}

}  // namespace skw
