#pragma once
// Awaiting blocking work from a coroutine: the job runs on a `BlockingPool` thread and the caller
// resumes on its own executor with the job's value.
//
//   auto bytes = co_await skw::async::run_blocking(pool, [&] { return read_file(path); },
//                                                  boost::asio::use_awaitable);
//
// An exception thrown by the job is rethrown to the caller. A job refused by a pool that has shut
// down completes with boost::asio::error::operation_aborted (as a system_error).

#include "skw-platform/src/blocking_pool.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace skw::async {

namespace detail {

template <typename R>
struct BlockingSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

// Runs `job` on `pool`; the result type must be default-constructible (it is handed over with the
// failure of a refused job).
template <typename Job, typename Token>
auto run_blocking(BlockingPool& pool, Job job, Token&& token) {
  using Result = std::invoke_result_t<Job&>;
  using Signature = typename detail::BlockingSignature<Result>::type;
  return boost::asio::async_initiate<Token, Signature>(
      [&pool](auto handler, Job fn) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        struct Call {
          Handler handler;
          boost::asio::executor_work_guard<decltype(executor)> work;
          Job fn;
        };
        auto call = std::make_shared<Call>(
            Call{std::move(handler), boost::asio::make_work_guard(executor), std::move(fn)});
        auto finish = [call](auto... values) {
          auto ex = call->work.get_executor();
          boost::asio::post(ex, [call, args = std::make_tuple(std::move(values)...)]() mutable {
            std::apply([&](auto&... a) { std::move(call->handler)(std::move(a)...); }, args);
            call->work.reset();
          });
        };
        bool queued = pool.post([call, finish] {
          std::exception_ptr error;
          if constexpr (std::is_void_v<Result>) {
            try {
              call->fn();
            } catch (...) {
              error = std::current_exception();
            }
            finish(error);
          } else {
            std::optional<Result> value;
            try {
              value.emplace(call->fn());
            } catch (...) {
              error = std::current_exception();
            }
            finish(error, value ? std::move(*value) : Result{});
          }
        });
        if (!queued) {
          auto refused =
              std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
          if constexpr (std::is_void_v<Result>) {
            finish(refused);
          } else {
            finish(refused, Result{});
          }
        }
      },
      token, std::move(job));
}

}  // namespace skw::async
