// Folder lifecycle of the running helper against a TLS service: disconnecting in each phase of a
// connection, connecting again, connecting before the key, folder paths, approvals and the ways
// the helper ends.

#include "tests/e2e/bridge_fixture.h"
#include "tests/support/node_oracle.h"

#include <boost/json/serialize.hpp>

#include <thread>

namespace skw::testing {
namespace {

constexpr const char* kQuit = "{\"cmd\":\"quit\"}\n";

using FolderLifecycle = BridgeEndToEnd;

TEST_F(FolderLifecycle, DisconnectWhileConnectingEndsTheAttemptAtOnce) {
  TlsService service(ConfigAnswer::Ports, BridgeAnswer::Stalled);
  auto helper = start(service);
  auth(*helper);
  connect(*helper, folder_);
  expect_line(*helper, folder_event("connected", folder_));
  expect_line(*helper, connecting());
  ASSERT_TRUE(service.wait_for_stalled_attempt());
  disconnect(*helper, folder_);
  expect_events(*helper, disconnect_events());
  helper->write(kQuit);
  EXPECT_EQ(helper->wait_exit(kLineWait), 0);
  EXPECT_EQ(helper->rest_of_stdout(), "");
}

TEST_F(FolderLifecycle, DisconnectWhileOpenClosesTheConnection) {
  TlsService service;
  auto helper = start(service);
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  disconnect(*helper, folder_);
  EXPECT_TRUE(peer->wait_end());
  EXPECT_EQ(peer->close_code(), 0);  // a close frame without a status code
  expect_events(*helper, disconnect_events());
  helper->write(kQuit);
  EXPECT_EQ(helper->wait_exit(kLineWait), 0);
  EXPECT_EQ(helper->rest_of_stdout(), "");
}

// While the retry timer runs, a disconnect reports nothing for the connection, and a new connect
// starts an attempt at once instead of waiting out the timer.
TEST_F(FolderLifecycle, DisconnectWhileWaitingIsQuietAndAConnectStartsAtOnce) {
  TlsService service;
  auto helper = start(service, "base=600000,max=600000");
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  peer->close(1011, "restarting");
  expect_line(*helper, reconnecting());
  disconnect(*helper, folder_);
  expect_events(*helper,
                {folder_event("disconnected", folder_), auto_approve(0), idle_line(), auto_approve(0)});

  connect(*helper, folder_);
  expect_line(*helper, folder_event("connected", folder_));
  peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
}

// Connecting an open folder again replaces its root: a new "connected", the old connection closed
// normally, the new one serving requests.
TEST_F(FolderLifecycle, ConnectingAnOpenFolderAgainReplacesItsConnection) {
  TlsService service;
  auto helper = start(service);
  auto first = connect_project(*helper, service);
  ASSERT_TRUE(first);
  connect(*helper, folder_);
  auto second = service.accept();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->wait_end());
  EXPECT_EQ(first->close_code(), 0);
  EXPECT_TRUE(second->greet());
  expect_events(*helper,
                {folder_event("connected", folder_), connecting(), auto_approve(0), closed(), connected()});
  expect_read_works(*second, "r1");
}

// Two connects written at once leave exactly one working connection.
TEST_F(FolderLifecycle, TwoConnectsInARowEndWithOneConnection) {
  TlsService service;
  auto helper = start(service);
  auth(*helper);
  connect(*helper, folder_);
  connect(*helper, folder_);
  // The first root's attempt may or may not reach the service before it is dropped.
  std::unique_ptr<BridgePeer> peer;
  while (!peer) {
    auto candidate = service.accept();
    ASSERT_TRUE(candidate);
    if (candidate->read_frame(std::chrono::seconds(5))) {
      ASSERT_TRUE(candidate->send(R"({"type":"bridge_ready"})"));
      peer = std::move(candidate);
    }
  }
  expect_read_works(*peer, "r1");
  // Every line so far is one of these; "connected" status comes once, for the working connection.
  std::vector<std::string> seen;
  for (auto line = helper->next_line(kLineWait); line && *line != connected();
       line = helper->next_line(kLineWait))
    seen.push_back(*line);
  for (const auto& line : seen)
    EXPECT_TRUE(line == folder_event("connected", folder_) || line == connecting() || line == closed() ||
                line == auto_approve(0))
        << line;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), folder_event("connected", folder_)), 2);
  // A connection of the first root that reached the service ends without a hello.
  while (auto late = service.accept(std::chrono::milliseconds(500))) EXPECT_FALSE(late->read_frame());
}

TEST_F(FolderLifecycle, AConnectBeforeTheKeyAsksForItAndOpensNothing) {
  TlsService service;
  auto helper = start(service);
  connect(*helper, folder_);
  expect_line(*helper,
              R"({"ev":"status","text":"API key 필요 — 앱 설정에서 입력","code":"api_key_required"})");
  auth(*helper, "");  // an empty key is ignored
  connect(*helper, folder_);
  expect_line(*helper,
              R"({"ev":"status","text":"API key 필요 — 앱 설정에서 입력","code":"api_key_required"})");
  EXPECT_FALSE(service.accept(std::chrono::milliseconds(500)));
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
}

// Folders are keyed by their real path: a relative text resolves against the helper's working
// directory, a symbolic link to its target; both name the same root. A missing folder is refused
// with the error text Node's realpath gives.
TEST_F(FolderLifecycle, FolderPathsResolveToTheRealFolder) {
  TempDir work;
  std::filesystem::create_directory(work.path() / "sub");
  std::filesystem::create_directory_symlink(folder_, work.path() / "link");
  TlsService service;
  auto helper = start(service, {}, {}, {.working_directory = work.path()});
  auth(*helper);

  connect(*helper, "sub/../link");
  expect_line(*helper, folder_event("connected", folder_));
  auto peer = next_connection(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");

  disconnect(*helper, (work.path() / "link").string());
  EXPECT_TRUE(peer->wait_end());
  expect_events(*helper, disconnect_events());

  const std::string missing = (work.path() / "missing").string();
  auto message =
      node_eval("try { require('fs').realpathSync(input); return null; } catch (e) { return e.message; }",
                boost::json::value(missing));
  ASSERT_TRUE(message.is_string());
  std::string reason(message.as_string());
  connect(*helper, "missing");
  expect_line(*helper, R"({"ev":"status","text":)" + json::quote("폴더 열기 실패: " + reason) +
                           R"(,"code":"folder_open_failed","arg":)" + json::quote(reason) + "}");
}

// An approved command runs and its output reaches the service; one still waiting for the user
// when the helper quits is denied, its answer still reaches the service, and the helper ends
// normally.
TEST_F(FolderLifecycle, ApprovalsAreAnsweredAndDeniedAtQuit) {
  TlsService service;
  auto helper = start(service, {}, {{"SKW_BRIDGE_SANDBOX", "0"}});
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  auto confirm = [&](int id, std::string_view command) {
    return R"({"ev":"confirm","id":)" + std::to_string(id) + R"(,"command":)" + json::quote(command) +
           R"(,"taskId":"t1","base":)" + json::quote(folder_) + R"(,"folder":)" + json::quote(folder_) +
           R"(,"sandbox":false})";
  };

  ASSERT_TRUE(peer->send_request("x1", {{"kind", "exec"}, {"command", "echo approved"}, {"taskId", "t1"}}));
  expect_line(*helper, confirm(1, "echo approved"));
  helper->write(R"({"cmd":"confirm","id":1,"result":"yes"})"
                "\n");
  auto approved = peer->result_of("x1");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->at("stdout"), "approved\n") << boost::json::serialize(*approved);

  ASSERT_TRUE(peer->send_request("x2", {{"kind", "exec"}, {"command", "echo never"}, {"taskId", "t1"}}));
  expect_line(*helper, confirm(2, "echo never"));
  helper->write(kQuit);
  auto denied = peer->result_of("x2");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->at("ok"), false);
  EXPECT_EQ(denied->at("error"), "사용자가 명령 실행을 거부했습니다");
  EXPECT_TRUE(peer->wait_end());
  EXPECT_EQ(peer->close_code(), 0);
  expect_shutdown_events(*helper);
  EXPECT_EQ(helper->wait_exit(kLineWait), 0);
}

// The end of the companion's input shuts the helper down like "quit": every folder closed,
// exit 0.
TEST_F(FolderLifecycle, EndOfInputClosesEveryFolderAndExits) {
  TlsService service;
  auto helper = start(service);
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  helper->close_stdin();
  EXPECT_TRUE(peer->wait_end());
  EXPECT_EQ(peer->close_code(), 0);
  expect_shutdown_events(*helper);
  EXPECT_EQ(helper->wait_exit(kLineWait), 0);
}

}  // namespace
}  // namespace skw::testing
