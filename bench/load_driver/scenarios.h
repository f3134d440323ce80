#pragma once
// The end-to-end measurements of the load driver. Each returns its figures (and the reference
// measured in the same run) as one JSON object; repeated runs are kept as lists.

#include "bench/load_driver/context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

namespace skw::bench {

// Sequential "read" of a 1 KiB file: helper and echo peer, p50 and p99 per run.
boost::asio::awaitable<boost::json::object> roundtrip(Context& context);
// 64 "read" requests in flight on 1 and on 16 folders: helper, echo peer, Node baseline.
boost::asio::awaitable<boost::json::object> throughput(Context& context);
// "read" of 8 MiB and "write" of 8 MiB: helper and echo peer, MB/s.
boost::asio::awaitable<boost::json::object> payload(Context& context);
// An approved "exec" of `true`, sandbox off and on, against a bare `bash -c true`.
boost::asio::awaitable<boost::json::object> exec(Context& context);
// Resident set of the helper after start-up, with 1, 16 and 100 folders, after 10k and 100k
// requests; of `sleep` and of the Node baseline.
boost::asio::awaitable<boost::json::object> memory(Context& context);
// From spawn to the "idle" event and to a folder's "connected" event; references: spawn to exit
// of /bin/true, and the Node baseline from spawn to its folder being ready.
boost::asio::awaitable<boost::json::object> startup(Context& context);

}  // namespace skw::bench
