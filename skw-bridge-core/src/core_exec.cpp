// The approval of a command: refusals before anyone is asked, approval without asking (auto-approve,
// a remembered task), the question to the user, and the run of an approved command.

#include "skw-bridge-core/src/core_routes.h"

#include "skw-bridge-core/src/constants.h"
#include "skw-bridge-core/src/denylist.h"
#include "skw-bridge-core/src/exec.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace skw::core_routes {

namespace {

// The user's answer. The question runs as a task of its own and is awaited without a time limit;
// a callback that is missing, throws, or whose task fails or is cancelled counts as deny.
boost::asio::awaitable<ConfirmAnswer> ask(const ExecState& state, ConfirmRequest request) {
  const ConfirmCallback& confirm = state.host().confirm;
  if (!confirm) co_return ConfirmAnswer::Deny;
  std::optional<boost::asio::awaitable<ConfirmAnswer>> question;
  try {
    question.emplace(confirm(std::move(request)));
  } catch (...) {
    co_return ConfirmAnswer::Deny;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto answered = boost::asio::co_spawn(executor, std::move(*question),
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [error, answer] = co_await std::move(answered);
  if (error) co_return ConfirmAnswer::Deny;
  co_return answer;
}

}  // namespace

boost::asio::awaitable<BridgeResult> exec(BridgeCore core, BridgeMsg msg, std::string base) {
  if (!msg.command) co_return refused(std::string(kNoCommandText));
  std::string command = std::move(*msg.command);
  if (auto reason = match_denylist(command)) {
    co_return refused(std::string(kDenylistPrefix) + *reason);
  }
  std::shared_ptr<ExecState> state = core.exec_state();
  if (!state) co_return refused(std::string(kUserDeniedText));

  const bool approved = state->host().auto_approve || (msg.task_id && state->task_approved(*msg.task_id));
  if (!approved) {
    auto question = ask(*state, ConfirmRequest{command, base, msg.task_id});
    const ConfirmAnswer answer = co_await std::move(question);
    switch (answer) {
      case ConfirmAnswer::ApproveOnce:
        break;
      case ConfirmAnswer::ApproveTask:
        // Without a task there is nothing to remember, and the command does not run.
        if (!msg.task_id) co_return refused(std::string(kUserDeniedText));
        state->approve_task(*msg.task_id);
        break;
      case ConfirmAnswer::Deny:
        co_return refused(std::string(kUserDeniedText));
    }
  }

  auto run = run_approved_exec(std::move(state), core.root(), std::move(base), std::move(command));
  co_return co_await std::move(run);
}

}  // namespace skw::core_routes
