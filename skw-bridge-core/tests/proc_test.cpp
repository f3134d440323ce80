/*
 * Tests the process runner run() against real programs, mostly bash -c scripts, checking the
 * captured stdout and stderr text and which alternative of ProcOutput::end each run ends in. Each
 * test builds a ProcSpec and awaits run() to its end on the fixture's io_context through run_on,
 * and end_as checks the end kind and exposes its fields. Pid checks from the support header show
 * that time limits and abandoned runs leave no process behind. The last test calls
 * cut_at_char_boundary directly.
 */
#include "skw-bridge-core/src/proc.h"

#include "skw-bridge-core/tests/proc_test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

namespace skw {
namespace {

namespace asio = boost::asio;
using testing::process_gone;
using testing::run_on;
using testing::split;
using testing::wait_gone;

// The only variable that bash specs pass. env replaces the whole child environment (see the env
// test), so the scripts need it to find head, tr, sleep and cut.
constexpr const char* kSystemPath = "/usr/bin:/bin";

// The 20 s default only guards against hangs; tests that expect TimedOut pass 300 or 500 ms.
ProcSpec bash(std::string command, std::uint64_t limit_ms = 20000) {
  ProcSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", std::move(command)};
  spec.env = {{"PATH", kSystemPath}};
  spec.time_limit_ms = limit_ms;
  return spec;
}

class ProcTest : public ::testing::Test {
 protected:
  ProcOutput run_spec(ProcSpec spec) { return run_on(io_, run(std::move(spec))); }
  ProcOutput run_bash(std::string command, std::uint64_t limit_ms = 20000) {
    return run_spec(bash(std::move(command), limit_ms));
  }

  asio::io_context io_;
  testing::TempDir dir_;
};

// On a wrong kind it records a failure with the variant index and returns a static default End, so
// the field checks that follow still run instead of throwing.
template <typename End>
const End& end_as(const ProcOutput& output) {
  EXPECT_TRUE(std::holds_alternative<End>(output.end)) << "end index " << output.end.index();
  static const End fallback{};
  auto* end = std::get_if<End>(&output.end);
  return end ? *end : fallback;
}

// $$ is the shell itself, so kill ends it by a signal, which gives NoStatus and no code from
// exit_code_of.
TEST_F(ProcTest, ExitCodesAndSignals) {
  struct Case {
    const char* command;
    std::optional<int> code;  // nothing: ended without an exit status
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -9 $$", std::nullopt},
      {"kill -TERM $$", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto output = run_bash(c.command);
    if (c.code) {
      EXPECT_EQ(end_as<proc_end::Exited>(output).code, *c.code);
      EXPECT_EQ(exit_code_of(output.end), c.code);
    } else {
      end_as<proc_end::NoStatus>(output);
      EXPECT_EQ(exit_code_of(output.end), std::nullopt);
    }
  }
}

TEST_F(ProcTest, CapturesBothStreamsAndReplacesInvalidUtf8) {
  // \xff is not UTF-8 and becomes U+FFFD (EF BF BD), while the valid two-byte é is kept.
  auto output = run_bash(R"(printf 'out\n'; printf 'err\xff' >&2; printf 'caf\xc3\xa9')");
  EXPECT_EQ(output.stdout_text, "out\ncafé");
  EXPECT_EQ(output.stderr_text, "err\xEF\xBF\xBD");
  EXPECT_EQ(end_as<proc_end::Exited>(output).code, 0);
}

TEST_F(ProcTest, NullStreamsAreNotCollected) {
  // With stdin null, cat reads end of file at once and after-cat is printed; with stdin open it
  // would block until the limit.
  auto spec = bash("echo err >&2; echo out; cat; echo after-cat");
  spec.stderr_null = true;
  spec.stdin_null = true;
  auto output = run_spec(std::move(spec));
  EXPECT_EQ(output.stdout_text, "out\nafter-cat\n");
  EXPECT_EQ(output.stderr_text, "");
  EXPECT_EQ(end_as<proc_end::Exited>(output).code, 0);
}

TEST_F(ProcTest, LargeOutputOnBothStreamsIsReadCompletely) {
  // Both amounts far exceed a 64 KiB Linux pipe buffer, so stdout and stderr must be drained
  // together or the child would block on one full pipe.
  auto output = run_bash("head -c 300000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2");
  EXPECT_EQ(output.stdout_text, std::string(300000, 'a'));
  EXPECT_EQ(output.stderr_text, std::string(200000, 'b'));
  EXPECT_EQ(end_as<proc_end::Exited>(output).code, 0);
}

TEST_F(ProcTest, OutputCapStopsTheRunOnEitherStream) {
  struct Case {
    const char* command;
    bool on_stderr;
  };
  // yes never ends, so only the cap of 1000 stops it: the capped stream holds exactly 500 copies
  // of y\n and the other stream stays empty.
  for (const Case& c : {Case{"yes", false}, Case{"yes >&2", true}}) {
    SCOPED_TRACE(c.command);
    auto spec = bash(c.command);
    spec.output_cap = 1000;
    auto output = run_spec(std::move(spec));
    end_as<proc_end::CapExceeded>(output);
    const std::string& capped = c.on_stderr ? output.stderr_text : output.stdout_text;
    std::string expected;
    while (expected.size() < 1000) expected += "y\n";
    EXPECT_EQ(capped, expected);
    EXPECT_EQ(c.on_stderr ? output.stdout_text : output.stderr_text, "");
  }
}

// Byte 10 of the 17 is C3, the start of é, so the kept text steps back to 9 bytes instead of
// splitting the character.
TEST_F(ProcTest, OutputCapCutsAtCharacterBoundary) {
  auto spec = bash(R"(printf 'aaaaaaaaa\xc3\xa9bbbbbb')");
  spec.output_cap = 10;
  auto output = run_spec(std::move(spec));
  end_as<proc_end::CapExceeded>(output);
  EXPECT_EQ(output.stdout_text, "aaaaaaaaa");
}

// Output exactly equal to the cap does not count as exceeding it.
TEST_F(ProcTest, OutputExactlyAtTheCapIsKept) {
  auto spec = bash("printf abcde");
  spec.output_cap = 5;
  auto output = run_spec(std::move(spec));
  EXPECT_EQ(end_as<proc_end::Exited>(output).code, 0);
  EXPECT_EQ(output.stdout_text, "abcde");
}

TEST_F(ProcTest, TimeLimitKillsTheWholeProcessGroup) {
  // At 500 ms the shell and its background sleep are both killed, so both printed pids must be
  // gone, and stderr written before the limit is kept.
  auto output = run_bash("echo $$; sleep 30 & echo $!; printf partial >&2; wait", 500);
  EXPECT_EQ(end_as<proc_end::TimedOut>(output).exited_with, std::nullopt);
  EXPECT_EQ(output.stderr_text, "partial");
  auto pids = split(output.stdout_text, '\n');
  ASSERT_EQ(pids.size(), 2u) << output.stdout_text;
  for (const auto& pid : pids) EXPECT_TRUE(wait_gone(std::stoi(pid))) << pid;
}

TEST_F(ProcTest, TimeLimitNotesTheCodeOfAChildThatHadExited) {
  // The background sleep keeps standard output open after the shell exits.
  auto output = run_bash("sleep 30 & echo $!; exit 4", 500);
  // The shell exited with 4 before the limit, but sleep held stdout open; TimedOut still records
  // that code.
  EXPECT_EQ(end_as<proc_end::TimedOut>(output).exited_with, 4);
  EXPECT_EQ(exit_code_of(output.end), 4);
  auto pids = split(output.stdout_text, '\n');
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(wait_gone(std::stoi(pids[0])));
}

TEST_F(ProcTest, StandardInputStaysOpenUntilTheLimit) {
  auto output = run_bash("cat; echo eof", 300);
  EXPECT_EQ(end_as<proc_end::TimedOut>(output).exited_with, std::nullopt);
  EXPECT_EQ(output.stdout_text, "");
}

TEST_F(ProcTest, ChildClosingItsStreamsIsWaitedFor) {
  // Both pipes close early, yet the run still waits for the process and reports its code 6.
  auto output = run_bash("exec >&- 2>&-; sleep 0.2; exit 6");
  EXPECT_EQ(end_as<proc_end::Exited>(output).code, 6);
}

// Field 5 of /proc/<pid>/stat is the process group id. yes dies by SIGPIPE (128 + 13 = 141) only
// if the child gets default handling back despite the SIGPIPE ignored here.
TEST_F(ProcTest, ChildLeadsANewProcessGroupWithDefaultSignals) {
  auto previous = ::signal(SIGPIPE, SIG_IGN);  // as a networking process would
  auto output =
      run_bash("echo $$; cut -d' ' -f5 /proc/$$/stat; yes | head -c 2 >/dev/null; echo ${PIPESTATUS[0]}");
  ::signal(SIGPIPE, previous);
  auto lines = split(output.stdout_text, '\n');
  ASSERT_EQ(lines.size(), 3u) << output.stdout_text;
  EXPECT_EQ(lines[0], lines[1]);  // process group id == process id
  EXPECT_EQ(lines[2], "141");     // "yes" died of SIGPIPE
}

TEST_F(ProcTest, ReceivesExactlyTheGivenEnvironmentAndDirectory) {
  ProcSpec spec;
  spec.program = "/usr/bin/env";
  spec.env = {{"B", "2"}, {"A", "x=y"}, {"PATH", kSystemPath}};
  spec.time_limit_ms = 20000;
  // The child sees exactly the three variables, printed in name order, with x=y kept whole as the
  // value of A.
  auto output = run_spec(spec);
  EXPECT_EQ(output.stdout_text, "A=x=y\nB=2\nPATH=/usr/bin:/bin\n");

  spec.program = "/bin/pwd";
  spec.cwd = dir_.path().string();
  EXPECT_EQ(run_spec(spec).stdout_text, dir_.path().string() + "\n");
}

TEST_F(ProcTest, BareProgramIsLookedUpOnTheChildsPath) {
  testing::write_script(dir_, "bin/hello-tool", "#!/bin/sh\necho \"hello $0\"\n");
  testing::write_script(dir_, "other/hello-tool", "#!/bin/sh\necho other\n");
  dir_.write("plain/hello-tool", "not executable");
  ProcSpec spec;
  spec.program = "hello-tool";
  // The relative entry and the non-executable file in plain are passed over, and bin comes before
  // other; $0 shows that the script ran by its full path.
  spec.env = {{"PATH", "relative:" + (dir_.path() / "plain").string() + ":" + (dir_.path() / "bin").string() +
                           ":" + (dir_.path() / "other").string()}};
  spec.time_limit_ms = 20000;
  auto output = run_spec(spec);
  EXPECT_EQ(output.stdout_text, "hello " + (dir_.path() / "bin/hello-tool").string() + "\n");

  spec.env = {{"PATH", (dir_.path() / "plain").string()}};
  EXPECT_EQ(end_as<proc_end::NotStarted>(run_spec(spec)).os_errno, ENOENT);
}

TEST_F(ProcTest, ProgramsThatCannotStart) {
  struct Case {
    const char* name;
    ProcSpec spec;
    int os_errno;
  };
  ProcSpec missing = bash("true");
  missing.program = "/nonexistent/program";
  ProcSpec bad_dir = bash("true");
  bad_dir.cwd = (dir_.path() / "missing").string();
  // Length 8 keeps the embedded NUL, which cannot be part of an argument, so the start fails with
  // EINVAL.
  ProcSpec nul_arg = bash(std::string("echo a\0b", 8));
  ProcSpec not_executable = bash("true");
  not_executable.program = dir_.write("data.txt", "text").string();
  const Case cases[] = {
      {"missing program", missing, ENOENT},
      {"missing directory", bad_dir, ENOENT},
      {"NUL in an argument", nul_arg, EINVAL},
      {"not executable", not_executable, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = run_spec(c.spec);
    EXPECT_EQ(end_as<proc_end::NotStarted>(output).os_errno, c.os_errno);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_EQ(output.stderr_text, "");
  }
}

TEST_F(ProcTest, ConcurrentRunsOnTwoThreads) {
  auto many = []() -> asio::awaitable<std::vector<ProcOutput>> {
    using namespace asio::experimental::awaitable_operators;
    auto size_run = [](int i) {
      return run(bash("head -c " + std::to_string(100000 + i) + " /dev/zero | tr '\\0' x; exit " +
                      std::to_string(i)));
    };
    // The && operator runs all four at once on two threads. outputs[i] comes from size_run(i + 1),
    // hence 100001 + i bytes and code i + 1.
    auto [a, b, c, d] = co_await (size_run(1) && size_run(2) && size_run(3) && size_run(4));
    co_return std::vector<ProcOutput>{a, b, c, d};
  };
  auto outputs = run_on(io_, many(), 2);
  ASSERT_EQ(outputs.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outputs[i].stdout_text.size(), static_cast<std::size_t>(100001 + i));
    EXPECT_EQ(end_as<proc_end::Exited>(outputs[i]).code, i + 1);
  }
}

TEST_F(ProcTest, AbandonedRunStopsItsProcesses) {
  auto pid_file = dir_.path() / "pid";
  auto abandon = [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    // After 500 ms the timer wins (index 1) and || cancels the run. exec makes the pid in the file
    // that of sleep itself.
    auto raced = co_await (run(bash("echo $$ > '" + pid_file.string() + "'; exec sleep 30")) ||
                           timer.async_wait(asio::use_awaitable));
    co_return raced.index() == 1;
  };
  EXPECT_TRUE(run_on(io_, abandon()));
  auto pid = testing::read_text(pid_file);
  ASSERT_FALSE(pid.empty());
  // Checked at once after run_on returns, so the abandoned run must already have stopped the
  // child; a zombie counts as gone.
  EXPECT_TRUE(process_gone(std::stoi(pid)));
}

// Keeps `length` bytes. When the byte at `length` is a continuation byte, it looks back up to
// three bytes for a character start and cuts there. For "ab"+euro with length 4, bytes 3 and 2 are
// 82 and E2, so the cut is at 2.
TEST(CutAtCharBoundary, StepsBackToTheStartOfACharacter) {
  struct Case {
    std::string buffer;
    std::size_t length;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"ab" + euro, 2, "ab"},
      {"ab" + euro, 3, "ab"},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro + "c", 5, "ab" + euro},
      {"a" + smile, 4, "a"},
      {"a" + smile + "b", 5, "a" + smile},
      // Four continuation bytes: no character start within three, so the cut stays at the length.
      {"a\x80\x80\x80\x80\x80", 5, "a\x80\x80\x80\x80"},
      {"\x80\x80", 1, "\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.buffer) + " " + std::to_string(c.length));
    EXPECT_EQ(cut_at_char_boundary(c.buffer, c.length), c.expected);
  }
}

}  // namespace
}  // namespace skw
