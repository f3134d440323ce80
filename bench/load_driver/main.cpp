// The load driver of the end-to-end benchmarks: plays the service on loopback (TLS, desktop
// configuration, bridge WebSockets) against the real helper and against reference peers, and
// prints each scenario's figures as one JSON line.
//
//   skw_bench_driver SCENARIO --helper PATH --work DIR [--runs N] [--node-script PATH]
//       SCENARIO: roundtrip | throughput | payload | exec | memory | startup
//   skw_bench_driver echo-peer --url wss://… [--folders N]   (the reference peer; key on stdin)

#include "bench/load_driver/context.h"
#include "bench/load_driver/echo_peer.h"
#include "bench/load_driver/scenarios.h"

#include "skw-platform/src/json.h"

#include <boost/asio/co_spawn.hpp>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

namespace {

namespace asio = boost::asio;
using skw::bench::Context;
using skw::bench::require;

using Scenario = asio::awaitable<boost::json::object> (*)(Context&);

const std::map<std::string, Scenario> kScenarios = {
    {"roundtrip", &skw::bench::roundtrip}, {"throughput", &skw::bench::throughput},
    {"payload", &skw::bench::payload},     {"exec", &skw::bench::exec},
    {"memory", &skw::bench::memory},       {"startup", &skw::bench::startup},
};

int usage() {
  std::cerr << "usage: skw_bench_driver SCENARIO --helper PATH --work DIR [--runs N] [--node-script PATH]\n"
               "       skw_bench_driver echo-peer --url URL [--folders N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::map<std::string, std::string> flags;
  for (int i = 2; i + 1 < argc; i += 2) flags[argv[i]] = argv[i + 1];
  auto flag = [&](const std::string& name, std::string fallback = "") {
    auto it = flags.find(name);
    return it == flags.end() ? fallback : it->second;
  };
  signal(SIGPIPE, SIG_IGN);
  try {
    if (command == "echo-peer")
      return skw::bench::run_echo_peer(flag("--url"), std::stoi(flag("--folders", "1")));
    auto scenario = kScenarios.find(command);
    if (scenario == kScenarios.end() || flag("--helper").empty() || flag("--work").empty()) return usage();
    skw::bench::Options options;
    options.helper = std::filesystem::absolute(flag("--helper"));
    options.self = std::filesystem::read_symlink("/proc/self/exe");
    options.node_script = flag("--node-script");
    options.work = std::filesystem::absolute(flag("--work"));
    options.runs = std::stoi(flag("--runs", "5"));
    Context context(options);
    // Connections of stopped peers may still be winding down: the scenario's end stops the run.
    std::optional<boost::json::object> result;
    std::exception_ptr failure;
    asio::co_spawn(context.io(), scenario->second(context),
                   [&](std::exception_ptr error, boost::json::object value) {
                     failure = error;
                     if (!error) result = std::move(value);
                     context.io().stop();
                   });
    context.io().run();
    if (failure) std::rethrow_exception(failure);
    require(result.has_value(), "the scenario did not finish");
    (*result)["scenario"] = command;
    std::cout << skw::json::write_sorted(*result) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "skw_bench_driver " << command << ": " << e.what() << "\n";
    return 1;
  }
}
