// The cost of an approved command through the request core: an auto-approved "exec" request with
// the command `true` dispatched by `BridgeCore`, against the same `/bin/bash -c true` started
// directly through the process runner with the same environment, working directory and limits.
// Both with the sandbox off and on (on: the folder's exec profile through skw-sandbox-exec, which
// must lie next to this program).
//
//   skw_bench_dispatch_exec [gbench flags]

#include "skw-bridge-core/src/core.h"
#include "skw-bridge-core/src/exec_env.h"
#include "skw-bridge-core/src/proc.h"
#include "skw-bridge-core/src/sandbox_prep.h"
#include "skw-platform/src/blocking_pool.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

template <typename T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

skw::EnvPairs own_env() {
  skw::EnvPairs env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) env.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

// One connected folder with an auto-approving exec state, and the bare run of the same command.
class Fixture {
 public:
  explicit Fixture(bool sandbox) {
    std::string pattern = (fs::temp_directory_path() / "skw-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    auto core = skw::BridgeCore::create(pool_, dir_.string(), skw::kDefaultTimeoutMs);
    if (!core) throw std::runtime_error(core.error());
    core_.emplace(std::move(*core));

    skw::ExecHost host;
    host.env = own_env();
    const char* home = std::getenv("HOME");
    host.home = home && *home ? home : "/root";
    host.support_dir = dir_.string();
    host.sandbox = sandbox;
    host.auto_approve = true;
    core_->with_exec_host(std::move(host));
    if (sandbox) {
      run_on(io_, skw::prepare_exec_sandbox(core_->exec_state(), core_->root(), core_->gate()));
      if (!core_->exec_state()->exec_profile()) throw std::runtime_error("no exec profile");
    }
    // The first request discovers and caches the search path; the bare runs use the same one.
    auto first = dispatch();
    if (!first.ok || first.exit_code != 0) throw std::runtime_error("exec true failed");
    path_ = std::string(skw::env_value(first_env(), "PATH").value_or(""));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  skw::BridgeResult dispatch() {
    skw::BridgeMsg msg;
    msg.kind = skw::BridgeKind::Exec;
    msg.kind_text = "exec";
    msg.command = "true";
    return run_on(io_, core_->dispatch(std::move(msg)));
  }

  skw::ProcOutput bare() {
    const auto& state = *core_->exec_state();
    skw::ProcSpec spec;
    if (state.host().sandbox) {
      spec.program = state.host().sandbox_program;
      spec.args = {"-p", *state.exec_profile(), "/bin/bash", "-c", "true"};
    } else {
      spec.program = "/bin/bash";
      spec.args = {"-c", "true"};
    }
    spec.cwd = core_->root();
    spec.env = skw::build_exec_env(state.host().env, path_);
    spec.time_limit_ms = state.host().exec_timeout_ms;
    spec.output_cap = skw::kProcOutputCap;
    return run_on(io_, skw::run(std::move(spec)));
  }

 private:
  // The search path the exec requests run with, as the core discovered it.
  skw::EnvPairs first_env() {
    skw::BridgeMsg msg;
    msg.kind = skw::BridgeKind::Exec;
    msg.kind_text = "exec";
    msg.command = "printf %s \"$PATH\"";
    auto result = run_on(io_, core_->dispatch(std::move(msg)));
    return {{"PATH", result.stdout_text.value_or("")}};
  }

  skw::async::BlockingPool pool_;
  asio::io_context io_;
  fs::path dir_;
  std::optional<skw::BridgeCore> core_;
  std::string path_;
};

void check_exit(benchmark::State& state, std::optional<int> code) {
  if (code != 0) state.SkipWithError("the command failed");
}

void BM_DispatchExecTrue(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  for (auto _ : state) {
    auto result = fixture.dispatch();
    check_exit(state, result.exit_code);
  }
}

void BM_BareBashTrue(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  for (auto _ : state) {
    auto output = fixture.bare();
    check_exit(state, skw::exit_code_of(output.end));
  }
}

BENCHMARK(BM_DispatchExecTrue)
    ->ArgName("sandbox")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareBashTrue)->ArgName("sandbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
