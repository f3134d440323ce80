#pragma once
// Load patterns over a connected peer: sequential requests timed one by one, and a fixed number
// of requests kept in flight for a while. Frames come from a builder given a fresh reqId.

#include "bench/load_driver/context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace skw::bench {

using FrameBuilder = std::function<std::string(const std::string& req_id)>;

// Failed results seen by the load functions: their count and the first one (cut short).
struct Failures {
  std::size_t count = 0;
  std::string first;
  void note(const std::optional<std::string>& reply);
  [[nodiscard]] boost::json::object to_json() const;
};

// `count` requests one after another to folder `folder`; the round trip of each in microseconds.
boost::asio::awaitable<std::vector<double>> sequential(Peer& peer, std::size_t folder, std::size_t count,
                                                       FrameBuilder build, Failures& failures);

// `inflight` requests in flight over `folders` folders (request k of worker w goes to folder
// w % folders) for `warmup` and then `measure`; requests per second completed during `measure`.
boost::asio::awaitable<double> in_flight(Peer& peer, std::size_t folders, std::size_t inflight,
                                         std::chrono::milliseconds warmup, std::chrono::milliseconds measure,
                                         FrameBuilder build, Failures& failures);

// `total` requests with `inflight` in flight on folder 0.
boost::asio::awaitable<void> fixed_count(Peer& peer, std::size_t total, std::size_t inflight,
                                         FrameBuilder build, Failures& failures);

// Frames of the request kinds the scenarios use. `echo_bytes` tells the echo peer how long a
// content to answer with (the helper ignores the member).
[[nodiscard]] std::string read_frame(const std::string& req_id, const std::string& path,
                                     std::size_t echo_bytes);
[[nodiscard]] FrameBuilder read_builder(std::string path, std::size_t echo_bytes);
// A "write" of `content_b64` (already base64) to "written.bin".
[[nodiscard]] FrameBuilder write_builder(std::shared_ptr<const std::string> content_b64);
// An "exec" of `true` in the task "bench-task-0001".
[[nodiscard]] FrameBuilder exec_builder();

// Statistics over samples: the median, and the nearest-rank percentile p in (0, 100].
[[nodiscard]] double median(std::vector<double> values);
[[nodiscard]] double percentile(std::vector<double> values, double p);

// Waits `duration` on the current executor.
boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);

}  // namespace skw::bench
