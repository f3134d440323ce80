#include "skw-bridge-conn/src/connection.h"

#include "skw-bridge-conn/src/runtime.h"
#include "skw-platform/src/async.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/node_oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/json.hpp>

#include <filesystem>

namespace skw {

void PrintTo(const Status& status, std::ostream* out) {
  *out << status.code << " \"" << status.text << "\"";
  if (status.arg) *out << " arg \"" << *status.arg << "\"";
}

namespace {

using namespace std::chrono_literals;
using testing::run_io_test;

// Statuses are awaited into a named local first: a co_await inside a larger expression with
// temporaries is miscompiled by GCC 12.
#define EXPECT_STATUS(...)                      \
  do {                                          \
    Status got_status = co_await next_status(); \
    EXPECT_EQ(got_status, (__VA_ARGS__));       \
  } while (false)
#define EXPECT_STATUS_CODE(want)                \
  do {                                          \
    Status got_status = co_await next_status(); \
    EXPECT_EQ(got_status.code, want);           \
  } while (false)
using testing::within;
using testing::WsPeer;
using testing::WsTestServer;
namespace json = boost::json;

TEST(Backoff, DelayTable) {
  struct Case {
    std::uint32_t attempts;
    std::int64_t base, max;
    double random;
    std::int64_t expected;
  };
  const Case cases[] = {
      {0, 10000, 60000, 0.0, 5000},           {0, 10000, 60000, 1.0, 10000},
      {1, 10000, 60000, 0.5, 15000},          {2, 10000, 60000, 0.0, 20000},
      {3, 10000, 60000, 0.0, 30000},          {3, 10000, 60000, 1.0, 60000},
      {40, 10000, 60000, 1.0, 60000},         {4294967295u, 10000, 60000, 0.25, 37500},
      {0, 10000, 60000, std::nan(""), 10000}, {0, 10000, 60000, -3.0, 5000},
      {0, 10000, 60000, 7.0, 10000},          {0, 3, 3, 0.0, 2},  // 1.5 rounds up
      {0, 10000, 5000, 1.0, 10000},  // a maximum below the base does not shorten it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay(c.attempts, std::chrono::milliseconds(c.base), std::chrono::milliseconds(c.max),
                            c.random)
                  .count(),
              c.expected)
        << "attempts " << c.attempts << " random " << c.random;
  }
}

// One actor against the loopback WebSocket server, on a folder with one file.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : server_(io_.get_executor()) {
    folder_.write("a.txt", "hi");
    auto core = BridgeCore::create(pool_, folder_.path().string(), 15000);
    EXPECT_TRUE(core) << core.error();
    if (core) core_.emplace(std::move(*core));
  }

  ConnectionOptions options() {
    ConnectionOptions o{.core = *core_};
    o.bridge_url = "http://127.0.0.1:" + std::to_string(server_.port());
    o.device_id = "dev-r-0123456789ab";
    o.label = "host · folder";
    o.host_id = "dev";
    o.headers = [] { return HeaderList{{"Authorization", "Bearer k1"}}; };
    o.connector = NetConnector::create();
    o.wall_clock_ms = [this] { return clock_ms_; };
    o.on_status = [this](const Status& s) { statuses_.push(s); };
    o.on_notice = [this](const Notice& n) { notices_.push_back(n); };
    o.on_retry_delay = [this](std::chrono::milliseconds d) { delays_.push_back(d.count()); };
    o.timing.hello_delay = 1ms;
    return o;
  }

  // The next status, or a failure after 5 s.
  boost::asio::awaitable<Status> next_status() {
    auto status = co_await within(statuses_.pop(), 5s);
    if (!status || !*status) {
      ADD_FAILURE() << "no status";
      co_return Status{};
    }
    co_return std::move(**status);
  }

  boost::asio::awaitable<std::unique_ptr<WsPeer>> accept() {
    auto peer = co_await within(server_.accept(), 5s);
    if (!peer) {
      ADD_FAILURE() << "no connection";
      co_return nullptr;
    }
    co_return std::move(*peer);
  }

  // The next message the server reads, parsed.
  static boost::asio::awaitable<json::value> read_json(WsPeer& peer) {
    auto text = co_await within(peer.read(), 5s);
    if (!text || !*text) {
      ADD_FAILURE() << "no message";
      co_return json::value();
    }
    co_return json::parse(**text);
  }

  std::string folder_name() const { return folder_.path().filename().string(); }

  async::BlockingPool pool_;
  boost::asio::io_context io_;
  WsTestServer server_;
  testing::TempDir folder_;
  std::optional<BridgeCore> core_;
  std::uint64_t clock_ms_ = 1000;
  async::UnboundedQueue<Status> statuses_;
  std::vector<Notice> notices_;
  std::vector<std::int64_t> delays_;
};

TEST_F(ConnectionTest, SaysHelloAnswersRequestsAndRefusesDuplicates) {
  run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
    BridgeConnection connection(io_.get_executor(), options());
    connection.connect();
    EXPECT_STATUS((Status{"연결 중…", "connecting", std::nullopt}));
    auto peer = co_await accept();
    if (!peer) co_return;
    EXPECT_EQ(peer->header("Authorization"), "Bearer k1");

    json::value hello = co_await read_json(*peer);
    EXPECT_EQ(hello.at("type"), "bridge_hello");
    EXPECT_EQ(hello.at("deviceId"), "dev-r-0123456789ab");
    EXPECT_EQ(hello.at("label"), "host · folder");
    EXPECT_EQ(hello.at("hostId"), "dev");
    EXPECT_EQ(hello.at("folderName"), json::value(folder_name()));

    std::string ready = R"({"type":"bridge_ready"})";
    co_await peer->send_text(ready);
    EXPECT_STATUS((Status{"연결됨: " + folder_name(), "connected", folder_name()}));

    std::string request = R"({"type":"bridge_exec","kind":"read","path":"a.txt","reqId":"r-1"})";
    co_await peer->send_text(request);
    json::value result = co_await read_json(*peer);
    EXPECT_EQ(result.at("type"), "bridge_result");
    EXPECT_EQ(result.at("reqId"), "r-1");
    EXPECT_EQ(result.at("result").at("ok"), true);
    EXPECT_EQ(result.at("result").at("content"), "hi");
    EXPECT_EQ(result.at("result").at("durationMs"), 0);

    co_await peer->send_text(request);
    json::value again = co_await read_json(*peer);
    EXPECT_EQ(again.at("reqId"), "r-1");
    EXPECT_EQ(again.at("result").at("ok"), false);
    EXPECT_EQ(again.at("result").at("error"), "이미 처리한 요청이라 다시 실행하지 않았습니다");

    std::string error = R"({"type":"error","message":"bad thing"})";
    co_await peer->send_text(error);
    EXPECT_STATUS((Status{"서버 오류: bad thing", "server_error", "bad thing"}));

    connection.disconnect();
    auto end = co_await within(peer->read(), 5s);  // the close handshake
    EXPECT_EQ(end, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(peer->close_code(), 0);  // a close frame without code
    EXPECT_STATUS((Status{"종료", "closed", std::nullopt}));
    EXPECT_TRUE(delays_.empty());
  }());
}

TEST_F(ConnectionTest, PolicyClosesGiveTheirStatusAndDelay) {
  struct Case {
    std::string reason;
    Status status;
    std::int64_t delay;
  };
  const std::vector<Case> cases = {
      {"api_key_revoked",
       {"API key 가 폐기되었습니다 — 새 키를 발급해 설정에 넣으세요", "api_key_revoked", std::nullopt},
       600000},
      {"bridge_scope_required",
       {"이 API key 에는 'bridge' 스코프가 없습니다 — bridge 스코프 키를 발급해 설정에 넣으세요",
        "bridge_scope_required", std::nullopt},
       600000},
      {"device_conflict",
       {"같은 기기 id 로 다른 앱이 이미 연결돼 있습니다 — 실행 중인 다른 Skarrow Companion·CLI 를 종료하세요",
        "device_conflict", std::nullopt},
       60000},
      {"Device_conflict", {"끊김 — 재연결 대기", "reconnecting", std::nullopt}, 10000},
  };
  for (const auto& c : cases) {
    delays_.clear();
    run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
      BridgeConnection connection(io_.get_executor(), options());  // product delays, random 1.0
      connection.connect();
      EXPECT_STATUS_CODE("connecting");
      auto peer = co_await accept();
      if (!peer) co_return;
      co_await peer->close(1008, c.reason);
      EXPECT_STATUS(c.status);
      EXPECT_EQ(delays_, std::vector<std::int64_t>{c.delay}) << c.reason;
    }());
    io_.restart();
  }
}

TEST_F(ConnectionTest, BackoffGrowsDeviceConflictKeepsItAndReadyResetsIt) {
  run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
    auto o = options();
    o.timing.base_delay = 20ms;
    o.timing.max_delay = 100ms;
    BridgeConnection connection(io_.get_executor(), std::move(o));
    connection.connect();
    // Per connection: whether the server says ready first, then the close it sends.
    struct Step {
      bool ready;
      std::uint16_t code;
      std::string reason;
      std::string status;
    };
    const std::vector<Step> steps = {{false, 1000, "", "reconnecting"},
                                     {false, 1008, "device_conflict", "device_conflict"},
                                     {false, 1000, "", "reconnecting"},
                                     {false, 1011, "x", "reconnecting"},
                                     {true, 1000, "", "reconnecting"}};
    for (const auto& step : steps) {
      EXPECT_STATUS_CODE("connecting");
      auto peer = co_await accept();
      if (!peer) co_return;
      if (step.ready) {
        std::string ready = R"({"type":"bridge_ready"})";
        co_await peer->send_text(ready);
        EXPECT_STATUS_CODE("connected");
      }
      co_await peer->close(step.code, step.reason);
      EXPECT_STATUS_CODE(step.status);
    }
    EXPECT_EQ(delays_, (std::vector<std::int64_t>{20, 100, 40, 80, 20}));
  }());
}

TEST_F(ConnectionTest, DisconnectWhileWaitingIsSilentAndConnectStartsAtOnce) {
  run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
    auto o = options();
    o.timing.base_delay = 600000ms;  // the retry timer would not fire during the test
    o.timing.max_delay = 600000ms;
    BridgeConnection connection(io_.get_executor(), std::move(o));
    connection.connect();
    EXPECT_STATUS_CODE("connecting");
    auto peer = co_await accept();
    if (!peer) co_return;
    peer->drop();
    EXPECT_STATUS_CODE("reconnecting");
    connection.disconnect();
    connection.connect();
    // Nothing between the reconnect wait and the new attempt.
    EXPECT_STATUS_CODE("connecting");
    auto second = co_await accept();
    EXPECT_TRUE(second);
    connection.connect();  // a second connect drops the open session and starts again
    EXPECT_STATUS_CODE("connecting");
    auto third = co_await accept();
    EXPECT_TRUE(third);
  }());
}

TEST_F(ConnectionTest, InactiveFolderEndsIdleAndBadAddressIsReported) {
  run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
    bool active = true;
    auto o = options();
    o.active = [&active] { return active; };
    BridgeConnection connection(io_.get_executor(), std::move(o));
    connection.connect();
    EXPECT_STATUS_CODE("connecting");
    auto peer = co_await accept();
    if (!peer) co_return;
    active = false;
    std::string no_reason;
    co_await peer->close(1000, no_reason);
    EXPECT_STATUS((Status{"미연결", "idle", std::nullopt}));

    auto bad = options();
    bad.bridge_url = "ftp://example.com";
    BridgeConnection broken(io_.get_executor(), std::move(bad));
    broken.connect();
    EXPECT_STATUS(
        (Status{"서버 주소가 올바르지 않습니다: ftp://example.com", "server_error", "ftp://example.com"}));
  }());
}

TEST_F(ConnectionTest, NoticesReachTheCallback) {
  run_io_test(io_, [&]() -> boost::asio::awaitable<void> {
    BridgeConnection connection(io_.get_executor(), options());
    connection.connect();
    EXPECT_STATUS_CODE("connecting");
    auto peer = co_await accept();
    if (!peer) co_return;
    std::string notice =
        R"({"type":"bridge_notice","notice":"approval_pending","taskId":"task-1234","toolName":"Bash"})";
    co_await peer->send_text(notice);
    std::string error = R"({"type":"error","message":"m"})";  // a later status marks the notice handled
    co_await peer->send_text(error);
    EXPECT_STATUS_CODE("server_error");
    EXPECT_EQ(notices_.size(), 1u);
    if (notices_.size() != 1) co_return;
    EXPECT_EQ(notices_[0].task_id, "task-1234");
    EXPECT_EQ(notices_[0].tool_name, "Bash");
  }());
}

// Node's fs.realpathSync decides the expected values.
TEST(NodeRealpath, MatchesNode) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path base = dir.path();
  fs::create_directories(base / "real/sub");
  fs::create_symlink(base / "real", base / "l1");
  fs::create_symlink("l1/sub", base / "l2");
  fs::create_symlink("../l2", base / "real/up");
  fs::create_symlink("missing", base / "dangling");
  fs::create_symlink("loop2", base / "loop1");
  fs::create_symlink("loop1", base / "loop2");
  const std::vector<std::string> inputs = {
      (base / "l2").string(),         (base / "real/up/..").string(),
      (base / "real/up").string(),    (base / "l1/./sub/").string(),
      (base / "dangling").string(),   (base / "nope/x").string(),
      (base / "loop1").string(),      "/",
      base.string() + "//real///sub",
  };
  json::array input;
  for (const auto& p : inputs) input.emplace_back(p);
  json::value expected = testing::node_eval(
      "const fs = require('fs');"
      "return input.map(p => { try { return fs.realpathSync(p); } catch (e) { return 'E:' + e.message; } });",
      input);
  ASSERT_TRUE(expected.is_array());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto got = node_realpath(inputs[i]);
    std::string text = got ? *got : "E:" + got.error();
    EXPECT_EQ(text, expected.as_array().at(i).as_string()) << inputs[i];
  }
  auto nul = node_realpath(std::string("/a\0b", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(
      nul.error(),
      "The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received '/a\\x00b'");
}

TEST(NodeRealpath, RelativePathsUseTheWorkingDirectory) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "w");
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto got = node_realpath("w/../w");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::filesystem::canonical(dir.path() / "w").string());
}

}  // namespace
}  // namespace skw
