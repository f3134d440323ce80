/*
 * Runs each benchmark scenario as a coroutine on the Context's io_context. Every scenario starts
 * its peers through Context (the helper, the echo peer and, when a Node script is given, the Node
 * baseline) and drives requests with the load helpers sequential, in_flight and fixed_count. It
 * reduces the per-request times to one figure per run and stops every peer it started before
 * returning. Repeated runs are kept in vectors and written as JSON arrays with one element per
 * run. All scenarios except startup gather request failures into a single Failures, reported under
 * "failures".
 */
#include "bench/load_driver/scenarios.h"

#include "bench/load_driver/load.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <openssl/evp.h>

#include <fstream>
#include <iterator>

// Declared so that posix_spawn can hand the driver's own environment to the spawned program.
extern char** environ;

namespace skw::bench {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

json::array to_array(const std::vector<double>& values) {
  json::array out;
  for (double v : values) out.emplace_back(v);
  return out;
}

// Gives fractional milliseconds, so 1500 µs between the two points yields 1.5 rather than a
// truncated 1.
double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Spawn to exit of a program, in milliseconds.
double spawn_and_wait(const std::vector<std::string>& argv) {
  // posix_spawn takes mutable char pointers. The local copy supplies them without touching the
  // caller's const vector, and the trailing nullptr terminates the list.
  std::vector<char*> args;
  auto copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // The clock starts before the spawn, so the figure includes process creation as well as the run
  // to exit.
  auto start = Clock::now();
  pid_t pid = -1;
  // args[0] is used as a path as it stands; posix_spawn, unlike posix_spawnp, does no PATH search,
  // so callers pass absolute paths.
  require(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0, "cannot start " + argv[0]);
  int status = 0;
  // A synchronous wait: the thread, and with it the io_context, blocks until the child exits. Only
  // the elapsed time is returned.
  waitpid(pid, &status, 0);
  return ms_between(start, Clock::now());
}

// Answers the helper's first approval request with "all", so later commands of the task run
// without asking.
asio::awaitable<void> approve_task(Child& helper) {
  // Waits up to 30 s for the first helper line that contains "ev":"confirm"; other lines are
  // skipped by the predicate.
  auto line = co_await helper.wait_line(
      [](const std::string& text) { return text.find(R"("ev":"confirm")") != std::string::npos; },
      milliseconds(30000));
  require(line.has_value(), "the helper asked for no approval");
  // The confirm line must be a JSON object with an integer "id"; otherwise parse or at() throws
  // and the detached coroutine ends.
  auto id = boost::json::parse(*line).as_object().at("id").as_int64();
  // The reply must echo the same id for the helper to match it to the pending approval.
  helper.send_line(R"({"cmd":"confirm","id":)" + std::to_string(id) + R"(,"result":"all"})");
}

std::string base64(const std::string& bytes) {
  // Sizes the buffer to 4·ceil(n/3). For 8 input bytes, (8+2)/3 = 3 groups, so 12 characters
  // including "=" padding.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  auto n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // EVP_EncodeBlock returns the number of characters written, without line breaks; trimming to it
  // drops the unused tail.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// kRoundTrips is the number of requests per measured run in roundtrip. kInFlight is the
// concurrency used by throughput and by the request phases of memory.
constexpr std::size_t kRoundTrips = 2000;
constexpr std::size_t kInFlight = 64;

}  // namespace

// The helper and echo series alternate inside each run, so drift on the machine affects both
// alike. The percentiles are taken over per-request times, reported under the _us keys.
asio::awaitable<json::object> roundtrip(Context& context) {
  const int runs = context.options().runs;
  auto helper = co_await context.start_helper(1);
  auto echo = co_await context.start_echo(1);
  auto build = read_builder("small.txt", kSmallFileBytes);
  Failures failures;
  // Warm both paths (TLS sessions, allocators, the helper's blocking threads) before measuring.
  co_await sequential(helper, 0, 200, build, failures);
  // The warm-up requests share the Failures of the measured ones, so their errors are counted too.
  co_await sequential(echo, 0, 200, build, failures);
  std::vector<double> helper_p50, helper_p99, echo_p50, echo_p99;
  for (int run = 0; run < runs; ++run) {
    auto h = co_await sequential(helper, 0, kRoundTrips, build, failures);
    auto e = co_await sequential(echo, 0, kRoundTrips, build, failures);
    // Each run contributes one p50 and one p99 per peer, so every array has `runs` elements.
    helper_p50.push_back(percentile(h, 50));
    helper_p99.push_back(percentile(h, 99));
    echo_p50.push_back(percentile(e, 50));
    echo_p99.push_back(percentile(e, 99));
  }
  co_await context.stop(helper);
  co_await context.stop(echo);
  co_return json::object{{"requests_per_run", kRoundTrips},       {"runs", runs},
                         {"helper_p50_us", to_array(helper_p50)}, {"helper_p99_us", to_array(helper_p99)},
                         {"echo_p50_us", to_array(echo_p50)},     {"echo_p99_us", to_array(echo_p99)},
                         {"failures", failures.to_json()}};
}

// For 1 and then 16 folders, a fresh set of peers is started. In each run every peer is measured
// in turn with kInFlight requests outstanding. The 2000 ms argument matches the reported
// "measure_ms".
asio::awaitable<json::object> throughput(Context& context) {
  const int runs = context.options().runs;
  const bool with_node = !context.options().node_script.empty();
  auto build = read_builder("small.txt", kSmallFileBytes);
  Failures failures;
  json::object out{{"inflight", kInFlight}, {"runs", runs}, {"measure_ms", 2000}};
  // Peers are started and stopped per folder count, so the 16-folder figures never reuse
  // connections from the 1-folder pass.
  for (std::size_t folders : {std::size_t{1}, std::size_t{16}}) {
    std::vector<Peer> peers;
    // names stays index-aligned with peers because both are appended in the same order. This
    // yields keys such as "helper_rps_1", "echo_rps_16" and "node_rps_16".
    std::vector<std::string> names{"helper", "echo"};
    peers.push_back(co_await context.start_helper(folders));
    peers.push_back(co_await context.start_echo(folders));
    if (with_node) {
      peers.push_back(co_await context.start_node(folders));
      names.push_back("node");
    }
    std::vector<std::vector<double>> rates(peers.size());
    for (int run = 0; run < runs; ++run) {
      for (std::size_t p = 0; p < peers.size(); ++p)
        rates[p].push_back(co_await in_flight(peers[p], folders, kInFlight, milliseconds(500),
                                              milliseconds(2000), build, failures));
    }
    for (std::size_t p = 0; p < peers.size(); ++p) {
      out[names[p] + "_rps_" + std::to_string(folders)] = to_array(rates[p]);
      co_await context.stop(peers[p]);
    }
  }
  out["failures"] = failures.to_json();
  co_return out;
}

asio::awaitable<json::object> payload(Context& context) {
  const int runs = context.options().runs;
  auto helper = co_await context.start_helper(1);
  auto echo = co_await context.start_echo(1);
  auto read = read_builder("large.txt", kLargeFileBytes);
  // Encodes the file once and shares the encoded text between all write requests, so encoding time
  // stays out of the measurement.
  auto content = std::make_shared<const std::string>(base64(file_bytes(context.folder(0) / "large.txt")));
  auto write = write_builder(content);
  Failures failures;
  co_await sequential(helper, 0, 2, read, failures);
  co_await sequential(echo, 0, 2, read, failures);
  constexpr std::size_t kPerRun = 3;
  const double megabytes = static_cast<double>(kLargeFileBytes) / 1e6;
  std::vector<double> helper_read, echo_read, helper_write, echo_write;
  // Converts a median time in microseconds to MB/s. For example, 8 388 608 bytes is about 8.39 MB;
  // with a median of 100 000 µs (0.1 s) the rate is about 83.9 MB/s.
  auto rate = [megabytes](const std::vector<double>& us) { return megabytes / (median(us) / 1e6); };
  // Within each run the peers alternate per direction: helper read, echo read, helper write, echo
  // write.
  for (int run = 0; run < runs; ++run) {
    helper_read.push_back(rate(co_await sequential(helper, 0, kPerRun, read, failures)));
    echo_read.push_back(rate(co_await sequential(echo, 0, kPerRun, read, failures)));
    helper_write.push_back(rate(co_await sequential(helper, 0, kPerRun, write, failures)));
    echo_write.push_back(rate(co_await sequential(echo, 0, kPerRun, write, failures)));
  }
  co_await context.stop(helper);
  co_await context.stop(echo);
  co_return json::object{{"runs", runs},
                         {"requests_per_run", kPerRun},
                         {"bytes", kLargeFileBytes},
                         {"base64_bytes", content->size()},
                         {"helper_read_mbps", to_array(helper_read)},
                         {"echo_read_mbps", to_array(echo_read)},
                         {"helper_write_mbps", to_array(helper_write)},
                         {"echo_write_mbps", to_array(echo_write)},
                         {"failures", failures.to_json()}};
}

// Measures the helper twice, first with the sandbox turned off through SKW_BRIDGE_SANDBOX=0 and
// then with the default environment. A plain spawn of bash -c true serves as the reference.
asio::awaitable<json::object> exec(Context& context) {
  const int runs = context.options().runs;
  constexpr std::size_t kPerRun = 20;
  Failures failures;
  json::object out{{"runs", runs}, {"requests_per_run", kPerRun}};
  auto executor = co_await asio::this_coro::executor;
  for (bool sandbox : {false, true}) {
    std::map<std::string, std::string> env;
    if (!sandbox) env["SKW_BRIDGE_SANDBOX"] = "0";
    auto helper = co_await context.start_helper(1, env);
    // The first command of the task is approved with "all" over the companion channel.
    asio::co_spawn(executor, approve_task(*helper.child), asio::detached);
    // The approved first command is counted in its own Failures, so that a failed approval aborts
    // the scenario with its first error message rather than being mixed into the totals.
    Failures first;
    co_await sequential(helper, 0, 1, exec_builder(), first);
    require(first.count == 0, "the approved command failed: " + first.first);
    // Three unmeasured warm-up commands, which run without asking because of the "all" approval.
    co_await sequential(helper, 0, 3, exec_builder(), failures);
    std::vector<double> medians;
    for (int run = 0; run < runs; ++run)
      medians.push_back(median(co_await sequential(helper, 0, kPerRun, exec_builder(), failures)) / 1000);
    out[sandbox ? "helper_sandbox_ms" : "helper_plain_ms"] = to_array(medians);
    co_await context.stop(helper);
  }
  std::vector<double> bare;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> times;
    // spawn_and_wait already returns milliseconds, so no conversion is needed here.
    for (std::size_t i = 0; i < kPerRun; ++i) times.push_back(spawn_and_wait({"/bin/bash", "-c", "true"}));
    bare.push_back(median(times));
  }
  out["bash_true_ms"] = to_array(bare);
  out["failures"] = failures.to_json();
  co_return out;
}

asio::awaitable<json::object> memory(Context& context) {
  json::object out;
  {
    // A resident-set reference for a trivial process. The 200 ms pause lets it finish starting
    // before its RSS is read.
    Child sleeper({"/bin/sleep", "60"}, {});
    co_await pause(milliseconds(200));
    out["sleep_kib"] = sleeper.rss_kib();
  }
  Failures failures;
  auto build = read_builder("small.txt", kSmallFileBytes);
  {
    // Starts with zero folders. The idle predicate rejects lines that mention "folder", so it
    // matches only the helper's own idle report.
    auto helper = co_await context.start_helper(0);
    auto idle = co_await helper.child->wait_line(
        [](const std::string& text) {
          return text.find(R"("code":"idle")") != std::string::npos &&
                 text.find(R"("folder")") == std::string::npos;
        },
        milliseconds(30000));
    require(idle.has_value(), "the helper did not report idle");
    co_await pause(milliseconds(1000));
    out["helper_start_kib"] = helper.child->rss_kib();
    std::size_t connected = 0;
    // Grows the folder count cumulatively: connect_more adds 1, then 15, then 84, reaching 1, 16
    // and 100 folders.
    for (std::size_t target : {std::size_t{1}, std::size_t{16}, std::size_t{100}}) {
      // The pauses after each step let the resident set settle before it is read.
      co_await context.connect_more(helper, connected, target - connected);
      connected = target;
      co_await pause(milliseconds(1000));
      out["helper_folders_" + std::to_string(target) + "_kib"] = helper.child->rss_kib();
    }
    co_await fixed_count(helper, 10000, kInFlight, build, failures);
    co_await pause(milliseconds(500));
    out["helper_10k_kib"] = helper.child->rss_kib();
    // Adds 90 000 requests to the 10 000 already sent, so the figure reflects 100 000 requests in
    // total.
    co_await fixed_count(helper, 90000, kInFlight, build, failures);
    co_await pause(milliseconds(500));
    out["helper_100k_kib"] = helper.child->rss_kib();
    co_await context.stop(helper);
  }
  if (!context.options().node_script.empty()) {
    auto node = co_await context.start_node(1);
    co_await pause(milliseconds(1000));
    out["node_folders_1_kib"] = node.child->rss_kib();
    co_await fixed_count(node, 10000, kInFlight, build, failures);
    co_await pause(milliseconds(500));
    out["node_10k_kib"] = node.child->rss_kib();
    co_await context.stop(node);
  }
  out["failures"] = failures.to_json();
  co_return out;
}

// Builds the helper peer by hand (a new service, the helper's argv and env, auth and one connect)
// instead of calling start_helper. Both figures run from the child's start to the time its
// matching line was seen.
asio::awaitable<json::object> startup(Context& context) {
  const int runs = context.options().runs;
  std::vector<double> idle_ms, connected_ms, true_ms, node_ms;
  // The return value is discarded; the call is made once, before any run is timed.
  context.folder(0);
  for (int run = 0; run < runs; ++run) {
    Peer peer;
    peer.helper = true;
    peer.service = context.new_service();
    peer.child = std::make_unique<Child>(context.helper_argv(peer.service->port()), context.helper_env());
    context.send_auth(*peer.child);
    context.send_connects(*peer.child, 0, 1);
    auto idle = co_await peer.child->wait_line(
        [](const std::string& text) { return text.find(R"("code":"idle")") != std::string::npos; },
        milliseconds(30000));
    require(idle.has_value(), "the helper did not report idle");
    // last_match() is the time the matching line arrived, so the difference is the spawn-to-idle
    // time.
    idle_ms.push_back(ms_between(peer.child->started(), peer.child->last_match()));
    auto up = co_await peer.child->wait_line(
        [](const std::string& text) { return text.find(R"("code":"connected")") != std::string::npos; },
        milliseconds(30000));
    require(up.has_value(), "the folder did not connect");
    connected_ms.push_back(ms_between(peer.child->started(), peer.child->last_match()));
    co_await context.stop(peer);
  }
  for (int run = 0; run < runs; ++run) true_ms.push_back(spawn_and_wait({"/bin/true"}));
  if (!context.options().node_script.empty()) {
    for (int run = 0; run < runs; ++run) {
      auto node = co_await context.start_node(1);
      auto up = co_await node.child->wait_line(
          [](const std::string& text) { return text.find(R"("ev":"connected")") != std::string::npos; },
          milliseconds(30000));
      require(up.has_value(), "the Node baseline did not connect");
      node_ms.push_back(ms_between(node.child->started(), node.child->last_match()));
      co_await context.stop(node);
    }
  }
  // Without a Node script, node_connected_ms is an empty array.
  co_return json::object{{"runs", runs},
                         {"helper_idle_ms", to_array(idle_ms)},
                         {"helper_connected_ms", to_array(connected_ms)},
                         {"true_ms", to_array(true_ms)},
                         {"node_connected_ms", to_array(node_ms)}};
}

}  // namespace skw::bench
