#include "skw-bridge-core/src/proc.h"

#include "skw-bridge-core/src/proc_spawn.h"
#include "skw-platform/src/utf.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace skw {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using proc_detail::UniqueFd;

constexpr std::size_t kReadChunk = 16384;
constexpr std::chrono::milliseconds kStopWait = 1s;
// Longer limits are treated as this one (ten years), which keeps the timer's arithmetic in range.
constexpr std::uint64_t kLongestLimitMs = 10ULL * 365 * 24 * 3600 * 1000;

// Watches one child until it has ended and reaps it. On Linux a pidfd wakes the waiter at once;
// the waiter also polls with a growing interval, which covers platforms without pidfds and a
// readiness edge that the reactor reported before anyone waited for it.
class ExitWatch {
 public:
  ExitWatch(const asio::any_io_executor& executor, pid_t pid) : pid_(pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      boost::system::error_code ec;
      pidfd_.emplace(executor);
      pidfd_->assign(fd, ec);
      if (ec) {
        ::close(fd);
        pidfd_.reset();
      }
    }
#else
    (void)executor;
#endif
  }

  pid_t pid() const { return pid_; }
  // Reaped, or waiting failed.
  bool done() const { return status_.has_value() || failed_; }
  // The wait status once reaped.
  std::optional<int> status() const { return status_; }

  // Reaps the child when it has ended; true when done.
  bool poll() {
    if (done()) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = status;
    if (r < 0) failed_ = true;
    return done();
  }

  // Returns when done, or when the wait is cancelled.
  asio::awaitable<void> wait() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    std::chrono::microseconds delay = 500us;
    while (!poll()) {
      timer.expires_after(delay);
      if (pidfd_) {
        co_await (pidfd_->async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      } else {
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
      delay = std::min<std::chrono::microseconds>(delay * 2, 100ms);
    }
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
  bool failed_ = false;
  std::optional<asio::posix::stream_descriptor> pidfd_;
};

// Waits for the watched child for at most `limit`.
asio::awaitable<void> wait_at_most(ExitWatch& watch, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await (watch.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// A child that did not end even after the kill is reaped by a thread of its own, so that it does
// not stay a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Kills the process group led by the watched child, then the child itself.
asio::awaitable<void> stop_group(ExitWatch& child) {
  auto executor = co_await asio::this_coro::executor;
  ProcSpec kill_spec;
  kill_spec.program = "/bin/kill";
  kill_spec.args = {"-KILL", "--", "-" + std::to_string(child.pid())};
  auto killer = proc_detail::spawn_child(kill_spec, {});
  if (killer) {
    ExitWatch killer_watch(executor, killer->pid);
    co_await wait_at_most(killer_watch, kStopWait);
    if (!killer_watch.done()) {
      ::kill(killer->pid, SIGKILL);
      reap_later(killer->pid);
    }
  } else {
    // Without /bin/kill the group is still killed, so no process of the run outlives its limit.
    ::kill(-child.pid(), SIGKILL);
  }
  if (!child.poll()) {
    ::kill(child.pid(), SIGKILL);
    co_await wait_at_most(child, kStopWait);
    if (!child.done()) reap_later(child.pid());
  }
}

// The parent's ends of the output pipes and what has been read from them.
struct Streams {
  std::optional<asio::posix::stream_descriptor> out;
  std::optional<asio::posix::stream_descriptor> err;
  std::string out_buf;
  std::string err_buf;
  std::size_t cap = 0;
  bool capped = false;
};

std::optional<asio::posix::stream_descriptor> open_stream(const asio::any_io_executor& executor,
                                                          UniqueFd fd) {
  if (!fd) return std::nullopt;
  asio::posix::stream_descriptor stream(executor);
  boost::system::error_code ec;
  stream.assign(fd.get(), ec);
  if (ec) return std::nullopt;  // treated as a closed pipe; `fd` closes it
  fd.release();
  return stream;
}

// Reads one pipe until end of file, a read error, or the cap (which also stops the other pipe).
asio::awaitable<void> pump(Streams& streams, asio::posix::stream_descriptor& pipe, std::string& buffer,
                           asio::posix::stream_descriptor* other) {
  std::vector<char> chunk(kReadChunk);
  while (!streams.capped) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    buffer.append(chunk.data(), n);
    if (buffer.size() > streams.cap) {
      streams.capped = true;
      boost::system::error_code ignored;
      if (other) other->cancel(ignored);
      co_return;
    }
    if (ec) co_return;
  }
}

// Collects the output until both pipes are closed and the child has ended, or a stream exceeds the
// cap; then sets `end`.
asio::awaitable<void> collect(Streams& streams, ExitWatch& watch, std::optional<ProcEnd>& end) {
  if (streams.out && streams.err) {
    co_await (pump(streams, *streams.out, streams.out_buf, &*streams.err) &&
              pump(streams, *streams.err, streams.err_buf, &*streams.out));
  } else if (streams.out) {
    co_await pump(streams, *streams.out, streams.out_buf, nullptr);
  } else if (streams.err) {
    co_await pump(streams, *streams.err, streams.err_buf, nullptr);
  }
  if (streams.capped) {
    end = proc_end::CapExceeded{};
    co_return;
  }
  co_await watch.wait();
  if (!watch.done()) co_return;  // cancelled
  if (auto status = watch.status(); status && WIFEXITED(*status)) {
    end = proc_end::Exited{WEXITSTATUS(*status)};
  } else {
    end = proc_end::NoStatus{};
  }
}

std::string finish_text(const std::string& buffer, std::size_t cap) {
  return utf::lossy_utf8(cut_at_char_boundary(buffer, cap));
}

// The run itself, on a strand of its own so that its pipe readers and timers never run at once.
asio::awaitable<ProcOutput> run_on_strand(ProcSpec spec) {
  auto executor = co_await asio::this_coro::executor;
  auto started =
      proc_detail::spawn_child(spec, {.in = !spec.stdin_null, .out = true, .err = !spec.stderr_null});
  if (!started) co_return ProcOutput{{}, {}, proc_end::NotStarted{started.error()}};

  Streams streams;
  streams.cap = spec.output_cap;
  streams.out = open_stream(executor, std::move(started->out));
  streams.err = open_stream(executor, std::move(started->err));
  ExitWatch watch(executor, started->pid);
  asio::steady_timer deadline(executor,
                              std::chrono::milliseconds(std::min(spec.time_limit_ms, kLongestLimitMs)));

  std::optional<ProcEnd> collected;
  try {
    co_await (collect(streams, watch, collected) || deadline.async_wait(asio::use_awaitable));
  } catch (...) {
    // The caller gave up on the run (cancellation arrives as operation_aborted, or as
    // multiple_exceptions from both pipe readers): it is stopped as if its time had run out.
  }
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  co_await asio::this_coro::throw_if_cancelled(false);

  ProcEnd end;
  if (collected) {
    end = *collected;
  } else {
    proc_end::TimedOut timed_out;
    watch.poll();
    if (auto status = watch.status(); status && WIFEXITED(*status))
      timed_out.exited_with = WEXITSTATUS(*status);
    end = timed_out;
  }
  if (std::holds_alternative<proc_end::TimedOut>(end) || std::holds_alternative<proc_end::CapExceeded>(end))
    co_await stop_group(watch);
  started->in.reset();

  co_return ProcOutput{finish_text(streams.out_buf, spec.output_cap),
                       finish_text(streams.err_buf, spec.output_cap), end};
}

}  // namespace

std::optional<int> exit_code_of(const ProcEnd& end) {
  if (auto* exited = std::get_if<proc_end::Exited>(&end)) return exited->code;
  if (auto* timed_out = std::get_if<proc_end::TimedOut>(&end)) return timed_out->exited_with;
  return std::nullopt;
}

asio::awaitable<ProcOutput> run(ProcSpec spec) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(executor), run_on_strand(std::move(spec)),
                                    asio::use_awaitable);
}

std::string_view cut_at_char_boundary(std::string_view buffer, std::size_t length) {
  if (length >= buffer.size()) return buffer;
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(buffer[i]) & 0xC0) == 0x80; };
  std::size_t i = length;
  for (int steps = 0; steps < 3 && i > 0 && continuation(i); ++steps) --i;
  return buffer.substr(0, continuation(i) ? length : i);
}

}  // namespace skw
