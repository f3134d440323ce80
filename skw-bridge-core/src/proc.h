#pragma once
// The process runner: starts one program in a new process group with a reduced environment, collects
// its standard output and standard error up to a cap, and stops the whole group when the run overruns
// its time limit or its output cap.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skw {

// The output cap of command, tool and probe runs (1 MiB per stream).
inline constexpr std::size_t kProcOutputCap = 1048576;

// One process to run.
struct ProcSpec {
  std::string program;  // a path, or a bare name looked up on the PATH of `env`
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;  // the child's whole environment
  std::uint64_t time_limit_ms = 0;
  std::size_t output_cap = kProcOutputCap;
  bool stdin_null = false;   // false: a pipe that stays open, never written to, until the run ends
  bool stderr_null = false;  // false: a pipe collected like standard output
};

// How a run ended.
namespace proc_end {
struct Exited {
  int code = 0;  // 0-255
};
// Killed by a signal, or waiting for the child failed.
struct NoStatus {};
struct TimedOut {
  std::optional<int> exited_with;  // the child had in fact exited already, with this code
};
struct CapExceeded {};
struct NotStarted {
  int os_errno = 0;
};
}  // namespace proc_end

using ProcEnd = std::variant<proc_end::Exited, proc_end::NoStatus, proc_end::TimedOut, proc_end::CapExceeded,
                             proc_end::NotStarted>;

struct ProcOutput {
  std::string stdout_text;  // cut to the cap, invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  ProcEnd end;
};

// The exit code of a child that exited by itself: the code of `Exited`, or of `TimedOut` when the
// child had exited before the limit passed.
[[nodiscard]] std::optional<int> exit_code_of(const ProcEnd& end);

// Runs the process and reports how it ended. The program starts under the process-wide start lock,
// in a new process group it leads. When the time limit passes or a stream exceeds the cap, the
// whole group is killed with "/bin/kill -KILL -- -PID", then the child itself. A program that cannot
// be started gives `NotStarted` with empty outputs (also for texts holding a NUL character, which a
// process cannot receive).
[[nodiscard]] boost::asio::awaitable<ProcOutput> run(ProcSpec spec);

// `buffer` shortened to at most `length` bytes: from index `length` step back over at most three
// UTF-8 continuation bytes to the start of a character and cut there; when none is found within
// three bytes, cut at `length`.
[[nodiscard]] std::string_view cut_at_char_boundary(std::string_view buffer, std::size_t length);

}  // namespace skw
