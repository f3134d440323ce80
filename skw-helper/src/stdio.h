#pragma once
// The companion channel's two threads: the stdout writer behind the event emitter and the stdin
// reader that turns input into lines.
//
// Lines end with LF. On input one CR before the LF is removed, invalid UTF-8 becomes U+FFFD, and
// an unterminated last line before the end of input still counts.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::helper {

// Clonable handle of the stdout queue. Any thread may emit; emitting never blocks, and lines are
// written whole and in the order each producer emitted them. The writer ends when the last handle
// is gone.
class Emitter {
 public:
  // Starts the writer thread on `fd`. A failed write makes the writer discard every later line.
  static Emitter start(int fd);

  // Queues one event line (without its LF); dropped silently when the writer is gone.
  void emit(std::string line) const;

  // Waits until the writer has written everything emitted before, at most `limit`. True when the
  // writer confirmed in time.
  bool flush(std::chrono::milliseconds limit) const;

 private:
  struct Channel;
  explicit Emitter(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

// Cuts input chunks into lines.
class LineSplitter {
 public:
  // Every line completed by `chunk`, in order, as UTF-8 text.
  std::vector<std::string> feed(std::string_view chunk);
  // The unterminated rest at the end of input, if there is one.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Receives each input line in order, then nothing at the end of input. Returns false when the
// receiver is gone, which stops the reader.
using LineSink = std::function<bool(std::optional<std::string> line)>;

inline constexpr std::size_t kReadChunk = 8192;

// Reads `fd` until the end of input (or a read error other than an interruption) and hands every
// line, then the end, to `sink`. Runs on the calling thread.
void read_lines(int fd, const LineSink& sink);

// `read_lines` on a thread of its own, which is never joined.
void start_line_reader(int fd, LineSink sink);

}  // namespace skw::helper
