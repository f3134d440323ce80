/*
 * Connects the helper to its standard streams. Emitter pushes output lines onto an unbounded queue
 * drained by a detached thread, which runs a coroutine on its own io_context and appends LF to
 * each line. Flush markers in the same queue let a caller wait until everything queued before them
 * is handled. On input, LineSplitter cuts raw chunks at LF, drops one CR and repairs UTF-8.
 * read_lines passes each line to a sink, then nullopt at end of input.
 */
#include "skw-helper/src/stdio.h"

#include "skw-platform/src/async.h"
#include "skw-platform/src/utf.h"

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <future>
#include <thread>
#include <variant>

namespace skw::helper {

namespace {

using FlushMarker = std::shared_ptr<std::promise<void>>;
using OutputItem = std::variant<std::string, FlushMarker>;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

boost::asio::awaitable<void> write_items(async::UnboundedQueue<OutputItem> queue, int fd) {
  // After the first failed write, later lines are dropped but markers are still fulfilled, so a
  // flush does not wait out its limit on a closed pipe.
  bool broken = false;
  while (auto item = co_await queue.pop()) {
    if (auto* line = std::get_if<std::string>(&*item)) {
      if (broken) continue;
      line->push_back('\n');
      broken = !write_all(fd, *line);
    } else {
      std::get<FlushMarker>(*item)->set_value();
    }
  }
}

// Removes one CR before the (already removed) LF and replaces invalid UTF-8.
std::string finish_line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return utf::lossy_utf8(raw);
}

}  // namespace

struct Emitter::Channel {
  // The writer's context outlives the queue, whichever side lets go of the queue last.
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>(1);
  async::UnboundedQueue<OutputItem> queue;
  // The last handle is gone: the writer drains what is queued and ends.
  ~Channel() { queue.close(); }
};

Emitter Emitter::start(int fd) {
  auto channel = std::make_shared<Channel>();
  // The thread keeps its own references to the context and the queue, so it outlives the Emitter
  // and the Channel.
  std::thread([io = channel->io, queue = channel->queue, fd]() mutable {
    boost::asio::co_spawn(*io, write_items(std::move(queue), fd), boost::asio::detached);
    io->run();
  }).detach();
  return Emitter(std::move(channel));
}

void Emitter::emit(std::string line) const { channel_->queue.push(std::move(line)); }

bool Emitter::flush(std::chrono::milliseconds limit) const {
  auto marker = std::make_shared<std::promise<void>>();
  auto done = marker->get_future();
  // A marker the queue refuses could never be fulfilled, so flush returns false without waiting.
  if (!channel_->queue.push(std::move(marker))) return false;
  // The result is true only if every line queued before the marker was handled within `limit`.
  return done.wait_for(limit) == std::future_status::ready;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  std::size_t scan = pending_.size();  // the rest kept so far holds no LF
  pending_.append(chunk);
  std::size_t start = 0;
  // Each LF closes the line that begins at `start`. For example, pending "ab" plus chunk "c\r\nd"
  // gives the line "abc" and keeps "d".
  for (std::size_t lf; (lf = pending_.find('\n', scan)) != std::string::npos; start = scan = lf + 1)
    lines.push_back(finish_line(std::string_view(pending_).substr(start, lf - start)));
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  // Text after the last LF still counts as a line; an empty remainder gives none.
  if (pending_.empty()) return std::nullopt;
  auto line = finish_line(pending_);
  pending_.clear();
  return line;
}

void read_lines(int fd, const LineSink& sink) {
  LineSplitter splitter;
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error both end reading the same way.
    if (n <= 0) break;
    for (auto& line : splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
      if (!sink(std::move(line))) return;
  }
  if (auto last = splitter.finish())
    if (!sink(std::move(*last))) return;
  // The nullopt tells the sink that input has ended.
  sink(std::nullopt);
}

void start_line_reader(int fd, LineSink sink) {
  // The detached thread ends only at end of input, on a read error, or when the sink stops it.
  std::thread([fd, sink = std::move(sink)] { read_lines(fd, sink); }).detach();
}

}  // namespace skw::helper
