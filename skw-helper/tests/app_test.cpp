/*
 * Drives run_app end to end. The fixture's AppOptions feed scripted input through a LineSink,
 * route events through an Emitter onto a pipe the test reads, and replace discovery with a gate
 * the test opens. start runs the loop on its own thread. events_until and events read the pipe one
 * line at a time, and send pushes later lines once the input callback has handed over its sink
 * through a promise. The last test adds a WebSocket test server as the bridge, so approvals can be
 * followed from the service to the companion and back.
 */
#include "skw-helper/src/app.h"

#include "skw-bridge-conn/src/runtime.h"
#include "skw-helper/src/async_runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace skw::helper {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;

// Discovery that ends once `release` is set, with `endpoints`.
asio::awaitable<ServerEndpoints> gated_discovery(std::shared_ptr<std::atomic<bool>> release,
                                                 ServerEndpoints endpoints) {
  // The timer re-checks `release` every 5 ms, so discovery stays pending without blocking an io
  // thread until open() is called.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!release->load()) {
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return endpoints;
}

// A discovery that ends when the test says so.
struct DiscoveryGate {
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  // These strings come back verbatim in the expected endpoints events, with discovered false.
  ServerEndpoints endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", false};

  Discovery discovery() {
    // Copies of the shared flag and of the endpoints are captured when discovery() is called. A
    // later change to `endpoints` is therefore not seen, while open() still reaches every copy.
    // The folder argument is ignored.
    return [release = release, endpoints = endpoints](std::string) {
      return gated_discovery(release, endpoints);
    };
  }
  // Any discovery already waiting ends at its next 5 ms check, and any later one ends at once.
  void open() { release->store(true); }
};

// Runs the loop with scripted input and collects the events it writes.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // The write end goes to the emitter and the read end is polled by the test. A failed ASSERT
    // here skips the test body.
    ASSERT_EQ(::pipe(fds), 0);
    out_read_ = fds[0];
    out_write_ = fds[1];
    auto runtime = AsyncRuntime::create();
    ASSERT_TRUE(runtime);
    runtime_ = std::move(*runtime);
  }
  void TearDown() override {
    // The gate is opened before the runtime is destroyed, so a discovery still waiting can finish
    // instead of looping on its timer.
    gate_.open();
    runtime_.reset();
    ::close(out_read_);
    ::close(out_write_);
  }

  // Starts the loop; `input` is given to it line by line, then the end of input if `end` is set.
  // Later lines go in with `send`. Discovery ends when `gate_` opens.
  std::future<int> start(std::vector<std::string> input, bool end) {
    auto host = std::make_shared<Host>();
    host->device_id = "dev";
    // The fields are positional: the emitter on the pipe, the server URL, the host, the input
    // starter, a flag left false, and the gated discovery.
    AppOptions options{Emitter::start(out_write_),
                       "http://localhost:52416",
                       host,
                       [this, input = std::move(input), end](LineSink sink) {
                         // The app's LineSink gets the scripted lines on this call, then the end
                         // if asked. The sink is then published so send can go on; its return
                         // values are ignored.
                         for (const auto& line : input) sink(line);
                         if (end) sink(std::nullopt);
                         sink_.set_value(std::move(sink));
                       },
                       false,
                       gate_.discovery()};
    // launch::async keeps the loop on its own thread while the test reads events. A future from
    // std::async waits for run_app in its destructor, so a loop that never returns blocks the test
    // there.
    return std::async(std::launch::async, [this, options = std::move(options)]() mutable {
      return run_app(*runtime_, std::move(options));
    });
  }

  void send(const std::string& line) {
    if (!sink_ready_) {
      // Only the first send waits for the input callback to publish the sink; later calls reuse
      // the cached copy.
      sink_ready_ = sink_.get_future().get();
    }
    sink_ready_(line);
  }

  // Events until one satisfies `stop` (included), at most 5 s; kept in `seen_` too.
  std::vector<std::string> events_until(const std::function<bool(const std::string&)>& stop) {
    std::vector<std::string> out;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_read_, POLLIN, 0};
      // A new read happens only when no complete line is buffered, so lines left over from an
      // earlier call are handed out before polling again.
      if (pending_.find('\n') == std::string::npos) {
        // The short 50 ms poll keeps the 5 s deadline checked while nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(out_read_, chunk, sizeof chunk);
        // A read error or end of input stops the wait, and the test is then reported as failed
        // below.
        if (n <= 0) break;
        pending_.append(chunk, static_cast<std::size_t>(n));
      }
      // Complete lines are taken one at a time, and the loop returns as soon as `stop` matches.
      // Lines after the match stay in pending_ for the next call.
      for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        out.push_back(line);
        if (stop(line)) return out;
      }
    }
    // Reached on timeout or a failed read. The lines gathered so far are still returned, so the
    // caller's expectation shows what did arrive.
    ADD_FAILURE() << "the awaited event did not come";
    return out;
  }

  // Exact match on the whole event line.
  static std::function<bool(const std::string&)> is(std::string line) {
    return [line](const std::string& got) { return got == line; };
  }
  // Substring match, for events whose other members vary or are checked apart.
  static std::function<bool(const std::string&)> has(std::string part) {
    return [part](const std::string& got) { return got.find(part) != std::string::npos; };
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  DiscoveryGate gate_;
  // Filled once by the input callback. sink_ready_ caches the sink after the first send.
  std::promise<LineSink> sink_;
  LineSink sink_ready_;
  // Holds partial and unconsumed lines between events_until calls. events() keeps a buffer of its
  // own and never reads this one.
  std::string pending_;

  // Everything written until the last handle of the emitter is gone and the pipe is drained.
  std::vector<std::string> events(std::size_t count) {
    std::vector<std::string> out;
    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Reads until `count` lines or 5 s. All complete lines of the last chunk are kept, so surplus
    // events make the equality check fail; a trailing partial line is dropped.
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_read_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_read_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t lf; (lf = buffer.find('\n')) != std::string::npos; buffer.erase(0, lf + 1))
        out.push_back(buffer.substr(0, lf));
    }
    return out;
  }

  // Whether anything more arrives within a short look (used after the loop has returned).
  bool nothing_more() {
    pollfd p{out_read_, POLLIN, 0};
    // A zero timeout looks only at what is already in the pipe.
    return ::poll(&p, 1, 0) == 0;
  }

  std::unique_ptr<AsyncRuntime> runtime_;
  int out_read_ = -1;
  int out_write_ = -1;
};

// The idle status is the first event of every run.
constexpr const char* kIdle = R"({"ev":"status","text":"미연결","code":"idle"})";

TEST_F(AppTest, QuitEndsTheLoopAfterTheCommandsBeforeIt) {
  // Of these nine lines, only browserControl and browserStop lead to events before quit. The
  // malformed line, the auth, the connect held behind the closed gate, the confirm, disconnect and
  // clearAutoApprove add nothing.
  auto done = start({R"({"cmd":"browserControl","user":true})", "not json", R"({"cmd":"auth","apiKey":"k"})",
                     R"({"cmd":"connect","folder":"/p"})", R"({"cmd":"confirm","id":1,"result":"yes"})",
                     R"({"cmd":"disconnect"})", R"({"cmd":"clearAutoApprove"})", R"({"cmd":"browserStop"})",
                     R"({"cmd":"quit"})"},
                    false);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(3), (std::vector<std::string>{kIdle, R"({"ev":"browserControl","user":true})",
                                                 R"({"ev":"browserStopped"})"}));
  EXPECT_TRUE(nothing_more());
}

TEST_F(AppTest, EndOfInputEndsTheLoop) {
  // "true" as a string is not the boolean, so the event reports false, and the end of input ends
  // the loop with code 0.
  auto done = start({R"({"cmd":"browserControl","user":"true"})"}, true);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(2), (std::vector<std::string>{kIdle, R"({"ev":"browserControl","user":false})"}));
}

TEST_F(AppTest, CommandsDuringTheGracePeriodAreStillHandled) {
  // The browserStop after the first quit is still handled. The second quit then adds nothing, as
  // nothing_more shows.
  auto done = start({R"({"cmd":"quit"})", R"({"cmd":"browserStop"})", R"({"cmd":"quit"})"}, true);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(events(2), (std::vector<std::string>{kIdle, R"({"ev":"browserStopped"})"}));
  EXPECT_TRUE(nothing_more());
}

std::string folder_key(const testing::TempDir& dir) {
  // canonical resolves symlinks and dots. This is the form the app reports folders in, as the "/."
  // disconnect below shows.
  return std::filesystem::canonical(dir.path()).string();
}

TEST_F(AppTest, ConnectBeforeDiscoveryIsQueuedThenOpenedAndDisconnected) {
  testing::TempDir folder;
  const std::string key = folder_key(folder);
  auto done = start({R"({"cmd":"auth","apiKey":"k"})", R"({"cmd":"connect","folder":")" + key + R"("})",
                     R"({"cmd":"browserStop"})"},
                    false);
  // The connect was handled before the marker, and nothing was opened while discovery runs.
  EXPECT_EQ(events_until(is(R"({"ev":"browserStopped"})")),
            (std::vector<std::string>{kIdle, R"({"ev":"browserStopped"})"}));
  // Only after the gate opens does the queued connect go through: first the endpoints event, then
  // connected, then a connecting status for the folder.
  gate_.open();
  EXPECT_EQ(
      events_until(has(R"("ev":"connected")")),
      (std::vector<std::string>{
          R"({"ev":"endpoints","bridgeUrl":"http://127.0.0.1:9","webUrl":"http://127.0.0.1:9","discovered":false})",
          R"({"ev":"connected","folder":")" + key + R"("})"}));
  // events_until ends on the first status event, so back() is that connecting status.
  EXPECT_EQ(events_until(has(R"("ev":"status")")).back(),
            R"({"ev":"status","folder":")" + key + R"(","text":"연결 중…","code":"connecting"})");

  // The trailing "/." resolves to the same key, so this closes the folder opened above.
  send(R"({"cmd":"disconnect","folder":")" + key + R"(/."})");  // resolved to the same key
  // The order within the closing events is not checked, only that disconnected and a zero
  // auto-approve count come before idle.
  auto closing = events_until(is(kIdle));
  EXPECT_TRUE(contains(closing, R"({"ev":"disconnected","folder":")" + key + R"("})"));
  EXPECT_TRUE(contains(closing, R"({"ev":"autoApprove","count":0})"));
  send(R"({"cmd":"quit"})");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

TEST_F(AppTest, FolderOpenFailuresGiveOneGlobalStatusEach) {
  // The gate opens before start, so discovery ends at once and the endpoints event follows idle.
  gate_.open();
  auto done = start({}, false);
  EXPECT_EQ(
      events_until(has(R"("ev":"endpoints")")),
      (std::vector<std::string>{
          kIdle,
          R"({"ev":"endpoints","bridgeUrl":"http://127.0.0.1:9","webUrl":"http://127.0.0.1:9","discovered":false})"}));
  // A connect before auth gives api_key_required. A connect to a missing path gives
  // folder_open_failed. The disconnect of that never-opened folder and the final quit add no
  // event, which leaves browserStopped as the last event.
  for (const char* line : {R"({"cmd":"connect","folder":"/tmp"})", R"({"cmd":"auth","apiKey":"k"})",
                           R"({"cmd":"connect","folder":"/nonexistent-skw/x"})",
                           R"({"cmd":"disconnect","folder":"/nonexistent-skw/x"})",
                           R"({"cmd":"browserStop"})", R"({"cmd":"quit"})"}) {
    send(line);
  }
  // The failure names the first missing component, /nonexistent-skw, not the full path.
  const std::string failure = "ENOENT: no such file or directory, lstat '/nonexistent-skw'";
  EXPECT_EQ(events_until(is(R"({"ev":"browserStopped"})")),
            (std::vector<std::string>{
                R"({"ev":"status","text":"API key 필요 — 앱 설정에서 입력","code":"api_key_required"})",
                R"({"ev":"status","text":"폴더 열기 실패: )" + failure +
                    R"(","code":"folder_open_failed","arg":")" + failure + R"("})",
                R"({"ev":"browserStopped"})"}));
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

// The service sends commands; the companion answers the approvals, and quitting denies the one
// still open.
TEST_F(AppTest, ApprovalsTravelThroughTheCompanionAndQuitDeniesThePendingOne) {
  // The test server gets its own io_context, run in bursts by run_io_test. After each burst it
  // needs io.restart() before it can run again.
  asio::io_context io;
  testing::WsTestServer server(io.get_executor());
  const std::string bridge = "http://127.0.0.1:" + std::to_string(server.port());
  // Set before start because discovery() copies the endpoints when start calls it.
  gate_.endpoints = ServerEndpoints{bridge, bridge, true};
  gate_.open();
  testing::TempDir folder;
  const std::string key = folder_key(folder);
  auto done =
      start({R"({"cmd":"auth","apiKey":"k-1"})", R"({"cmd":"connect","folder":")" + key + R"("})"}, false);

  std::unique_ptr<testing::WsPeer> peer;
  auto exec_frame = [](const std::string& req_id, const std::string& task) {
    return R"({"type":"bridge_exec","kind":"exec","command":"echo hi","reqId":")" + req_id +
           R"(","taskId":")" + task + R"("})";
  };
  // The next result frame the service receives, parsed.
  auto next_result = [&]() {
    json::value result;
    testing::run_io_test(io, [&]() -> asio::awaitable<void> {
      for (;;) {
        auto text = co_await testing::within(peer->read(), 5s);
        if (!text || !*text) {
          ADD_FAILURE() << "no result frame";
          co_return;
        }
        json::value frame = json::parse(**text);
        if (frame.at("type") == "bridge_result") {
          result = std::move(frame);
          co_return;
        }
      }
    }());
    io.restart();
    return result;
  };

  testing::run_io_test(io, [&]() -> asio::awaitable<void> {
    // Accepts the helper's connection and checks that the bearer token is the key from auth. It
    // then reads the hello frame, answers ready and sends the first exec, so a confirm with id 1
    // follows.
    auto accepted = co_await testing::within(server.accept(), 5s);
    if (!accepted) {
      ADD_FAILURE() << "no connection";
      co_return;
    }
    peer = std::move(*accepted);
    EXPECT_EQ(peer->header("Authorization"), "Bearer k-1");
    auto hello = co_await testing::within(peer->read(), 5s);
    EXPECT_TRUE(hello && *hello && (*hello)->find(R"("type":"bridge_hello")") != std::string::npos);
    std::string ready = R"({"type":"bridge_ready"})";
    co_await peer->send_text(ready);
    std::string first = exec_frame("r1", "task-0001");
    co_await peer->send_text(first);
  }());
  io.restart();
  ASSERT_TRUE(peer);

  // The confirm uses the folder key both as base and as folder and reports the sandbox as true.
  EXPECT_EQ(events_until(has(R"("ev":"confirm")")).back(),
            R"({"ev":"confirm","id":1,"command":"echo hi","taskId":"task-0001","base":")" + key +
                R"(","folder":")" + key + R"(","sandbox":true})");
  send(R"({"cmd":"confirm","id":1,"result":"no"})");
  json::value denied = next_result();
  // durationMs varies from run to run, so its value is copied from the frame itself. The rest must
  // match exactly, including exit code 126 and the error text.
  EXPECT_EQ(
      json::serialize(denied),
      R"({"reqId":"r1","result":{"durationMs":)" + json::serialize(denied.at("result").at("durationMs")) +
          R"(,"error":"사용자가 명령 실행을 거부했습니다","exitCode":126,"ok":false},"type":"bridge_result"})");

  testing::run_io_test(io, [&]() -> asio::awaitable<void> {
    std::string second = exec_frame("r2", "task-0002");
    co_await peer->send_text(second);
  }());
  io.restart();
  auto asked = events_until(has(R"("ev":"confirm")")).back();
  EXPECT_NE(asked.find(R"({"ev":"confirm","id":2,)"), std::string::npos) << asked;
  // A late yes for the answered id 1 must not approve the pending id 2, so the quit that follows
  // still denies r2.
  send(R"({"cmd":"confirm","id":1,"result":"yes"})");  // an answered id is not reused
  send(R"({"cmd":"quit"})");
  json::value on_quit = next_result();
  EXPECT_EQ(on_quit.at("reqId"), "r2");
  EXPECT_EQ(on_quit.at("result").at("error"), "사용자가 명령 실행을 거부했습니다");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  // After the loop returns, the remaining events up to idle include the folder's disconnected
  // event.
  auto rest = events_until(is(kIdle));
  EXPECT_TRUE(contains(rest, R"({"ev":"disconnected","folder":")" + key + R"("})"));
}

}  // namespace
}  // namespace skw::helper
