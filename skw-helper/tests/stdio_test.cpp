/*
 * Tests three parts of line I/O. `LineSplitter` turns chunks into lines, dropping one CR before
 * each LF and joining characters split across chunks. `read_lines` pulls lines from a descriptor
 * and ends with `nullopt` unless the receiver stops it early. `Emitter` takes lines from many
 * threads, writes each line whole, and `flush` waits for the writer within a time budget. The
 * `Pipe` helper provides both ends of a real pipe, so the tests exercise real blocking, EOF and
 * broken-pipe behavior.
 */
#include "skw-helper/src/stdio.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace skw::helper {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe. An end is -1 once closed or when `pipe` failed, and the destructor
// closes whatever is still open.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void put(std::string_view bytes) const {
    // The whole string must go out in one write call, otherwise the test fails. The ASSERT only
    // leaves `put` itself.
    ASSERT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Reads until `count` LF-terminated lines arrived or five seconds passed.
  std::vector<std::string> lines(std::size_t count) const {
    std::vector<std::string> out;
    std::string buffer;
    // One shared deadline caps the total wait, so a stalled writer ends the read with fewer lines,
    // which the caller's checks then catch.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.size() < count) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{read, POLLIN, 0};
      // Polls only for the time still left, and stops on timeout or error.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t n = ::read(read, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // Moves every complete line out of the buffer and keeps the partial tail for the next read.
      // No CR is removed here.
      for (std::size_t lf; (lf = buffer.find('\n')) != std::string::npos; buffer.erase(0, lf + 1))
        out.push_back(buffer.substr(0, lf));
    }
    return out;
  }
};

// Only a single CR directly before LF is removed, even across chunks ("b\r" then "\n"). So
// "a\r\r\n" keeps one CR, and a CR inside a line stays. `finish` returns the unterminated rest
// minus a final CR, or nothing when no rest exists.
TEST(LineSplitter, CutsLinesAcrossChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // including the rest handed over at the end, if any
  } cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a", "b\nc", "d\n"}, {"ab", "cd"}},
      {{"a\r\n", "b\r", "\n"}, {"a", "b"}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"a\rb\n"}, {"a\rb"}},
      {{"\n\n"}, {"", ""}},
      {{"last"}, {"last"}},
      {{"x\nlast\r"}, {"x", "last"}},
      {{"\r"}, {""}},
      {{""}, {}},
      {{"\xC3", "\xA9\n"}, {"\xC3\xA9"}},  // a character split between reads
      {{"a\xFF\n\xC3\n"}, {"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& chunk : c.chunks) trace += "[" + chunk + "]";
    SCOPED_TRACE(trace);
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks)
      for (auto& line : splitter.feed(chunk)) lines.push_back(line);
    if (auto rest = splitter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, c.lines);
    // Once the rest has been handed over, a second `finish` has nothing left to return.
    EXPECT_EQ(splitter.finish(), std::nullopt);
  }
}

TEST(ReadLines, DeliversEveryLineThenTheEnd) {
  Pipe pipe;
  // The writer runs on its own thread, so a large write that fills the pipe can block while
  // `read_lines` drains it.
  std::thread writer([&] {
    pipe.put("{\"cmd\":\"auth\"}\r\n{\"cmd\":");
    pipe.put("\"quit\"}\n");
    // This line is three read chunks long and must still arrive whole. The final text has no LF
    // and comes out as the last line before the end marker.
    pipe.put(std::string(3 * kReadChunk, 'x') + "\nno line end");
    pipe.close_write();
  });
  std::vector<std::optional<std::string>> got;
  read_lines(pipe.read, [&](std::optional<std::string> line) {
    got.push_back(std::move(line));
    return true;
  });
  writer.join();
  std::vector<std::optional<std::string>> expected{"{\"cmd\":\"auth\"}", "{\"cmd\":\"quit\"}",
                                                   std::string(3 * kReadChunk, 'x'), "no line end",
                                                   std::nullopt};
  EXPECT_EQ(got, expected);
}

TEST(ReadLines, StopsWithoutTheEndWhenTheReceiverIsGone) {
  Pipe pipe;
  pipe.put("a\nb\nc");
  pipe.close_write();
  std::vector<std::optional<std::string>> got;
  read_lines(pipe.read, [&](std::optional<std::string> line) {
    got.push_back(std::move(line));
    // Returns false after the second line, so "c" is never delivered and neither is the end
    // marker.
    return got.size() < 2;
  });
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"a", "b"}));
}

TEST(ReadLines, EmptyInputGivesOnlyTheEnd) {
  Pipe pipe;
  pipe.close_write();
  std::vector<std::optional<std::string>> got;
  read_lines(pipe.read, [&](std::optional<std::string> line) {
    got.push_back(std::move(line));
    return true;
  });
  // An immediate EOF yields only the end marker.
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// Each line carries its producer's number and index. The check parses every line whole and tracks
// the next index per producer, so a split or interleaved line, or a reordering within one
// producer, fails.
TEST(Emitter, LinesFromManyThreadsArriveWholeAndInProducerOrder) {
  Pipe pipe;
  auto emitter = Emitter::start(pipe.write);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([emitter, t] {
      for (int i = 0; i < kLines; ++i)
        emitter.emit(std::to_string(t) + ":" + std::to_string(i) + std::string(100, 'p'));
    });
  std::vector<std::string> lines;
  // The reader drains the pipe while the producers run, so the emitter's writes cannot stall on a
  // full pipe.
  std::thread reader([&] { lines = pipe.lines(kThreads * kLines); });
  for (auto& p : producers) p.join();
  EXPECT_TRUE(emitter.flush(5s));
  reader.join();
  ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
  // `next[t]` is the index expected next from producer `t`.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    int t = std::stoi(line.substr(0, colon));
    EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]) + std::string(100, 'p'));
    ++next[t];
  }
}

TEST(Emitter, FlushWaitsForTheWriter) {
  Pipe pipe;
  auto emitter = Emitter::start(pipe.write);
  // More than the pipe holds: the writer blocks until the test reads.
  emitter.emit(std::string(1 << 20, 'x'));
  EXPECT_FALSE(emitter.flush(20ms));
  std::thread reader([&] { EXPECT_EQ(pipe.lines(1), std::vector<std::string>{std::string(1 << 20, 'x')}); });
  EXPECT_TRUE(emitter.flush(5s));
  reader.join();
}

TEST(Emitter, ABrokenOutputDropsLinesWithoutStoppingTheProcess) {
  // SIGPIPE is ignored so that writing to the pipe with no reader fails with an error instead of
  // killing the test. The previous handler is restored at the end.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.close_read();
  auto emitter = Emitter::start(pipe.write);
  emitter.emit("first");
  emitter.emit("second");
  // Lines written to a pipe with no reader are lost, yet flush still reports the writer as done.
  EXPECT_TRUE(emitter.flush(5s));
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace skw::helper
