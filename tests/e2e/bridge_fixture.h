#pragma once
// The real helper against the scriptable TLS service: starting it, handing it the key and a
// folder, and the event lines it is expected to write.

#include "skw-platform/src/json.h"
#include "tests/e2e/helper_child.h"
#include "tests/e2e/tls_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw::testing {

inline constexpr std::string_view kTestKey = "sk-e2e-test-key";
inline constexpr std::chrono::milliseconds kLineWait{30000};

inline std::string idle_line() { return R"({"ev":"status","text":"미연결","code":"idle"})"; }

inline std::string folder_event(std::string_view ev, const std::string& folder) {
  return R"({"ev":")" + std::string(ev) + R"(","folder":)" + json::quote(folder) + "}";
}

inline std::string folder_status(const std::string& folder, std::string_view text, std::string_view code,
                                 std::optional<std::string_view> arg = std::nullopt) {
  std::string line = R"({"ev":"status","folder":)" + json::quote(folder) + R"(,"text":)" + json::quote(text) +
                     R"(,"code":)" + json::quote(code);
  if (arg) line += R"(,"arg":)" + json::quote(*arg);
  return line + "}";
}

class BridgeEndToEnd : public ::testing::Test {
 protected:
  BridgeEndToEnd() : folder_(std::filesystem::canonical(project_.path()).string()) {
    std::ofstream(project_.path() / "a.txt") << "hello from a";
  }

  // Starts the helper against `service` and takes its first event. A non-empty `timing` starts
  // the helper build with shorter connection delays (see short_timing_helper_main.cpp).
  std::unique_ptr<HelperChild> start(TlsService& service, std::string timing = {},
                                     std::map<std::string, std::optional<std::string>> env = {},
                                     ChildOptions options = {}) {
    env.merge(service.trust_environment());
    if (!timing.empty()) {
      options.program = bin_dir() / "skw-helper-short-timing";
      env["SKW_TEST_TIMING"] = timing;
    }
    auto helper = std::make_unique<HelperChild>(std::vector<std::string>{"--server", service.address()},
                                                child_environment(home_.path(), env), options);
    EXPECT_EQ(helper->next_line(kLineWait), idle_line());
    return helper;
  }

  static void auth(HelperChild& helper, std::string_view key = kTestKey) {
    helper.write(R"({"cmd":"auth","apiKey":)" + json::quote(key) + "}\n");
  }
  static void connect(HelperChild& helper, std::string_view folder) {
    helper.write(R"({"cmd":"connect","folder":)" + json::quote(folder) + "}\n");
  }
  static void disconnect(HelperChild& helper, std::string_view folder) {
    helper.write(R"({"cmd":"disconnect","folder":)" + json::quote(folder) + "}\n");
  }

  static void expect_line(HelperChild& helper, const std::string& expected) {
    EXPECT_EQ(helper.next_line(kLineWait), expected);
  }

  // Reads lines until each of `expected` has come once, in any order (events of the loop and of
  // a folder's connection may interleave); lines in `tolerated` may come any number of times
  // meanwhile, any other line fails the test.
  static void expect_events(HelperChild& helper, std::vector<std::string> expected,
                            const std::vector<std::string>& tolerated = {}) {
    while (!expected.empty()) {
      auto line = helper.next_line(kLineWait);
      if (!line) {
        ADD_FAILURE() << "missing events, first: " << expected.front();
        return;
      }
      if (auto it = std::find(expected.begin(), expected.end(), *line); it != expected.end()) {
        expected.erase(it);
      } else if (std::find(tolerated.begin(), tolerated.end(), *line) == tolerated.end()) {
        ADD_FAILURE() << "unexpected event: " << *line;
      }
    }
  }

  // The events of a "disconnect" of the only open folder: the loop's, the count of approved
  // tasks again when the folder's core has forgotten them, and the connection's "closed".
  std::vector<std::string> disconnect_events() const {
    return {folder_event("disconnected", folder_), auto_approve(0), idle_line(), auto_approve(0), closed()};
  }
  // The events of closing the only open folder at shutdown: the same, except that the loop may
  // have ended before the core's count arrives.
  void expect_shutdown_events(HelperChild& helper) const {
    expect_events(helper, {folder_event("disconnected", folder_), auto_approve(0), idle_line(), closed()},
                  {auto_approve(0)});
  }
  static std::string auto_approve(int count) {
    return R"({"ev":"autoApprove","count":)" + std::to_string(count) + "}";
  }

  std::string name() const { return std::filesystem::path(folder_).filename().string(); }
  std::string connecting() const { return folder_status(folder_, "연결 중…", "connecting"); }
  std::string connected() const { return folder_status(folder_, "연결됨: " + name(), "connected", name()); }
  std::string reconnecting() const { return folder_status(folder_, "끊김 — 재연결 대기", "reconnecting"); }
  std::string closed() const { return folder_status(folder_, "종료", "closed"); }

  // Hands over the key, connects the project folder and waits for its first bridge connection.
  std::unique_ptr<BridgePeer> connect_project(HelperChild& helper, TlsService& service) {
    auth(helper);
    connect(helper, folder_);
    expect_line(helper, folder_event("connected", folder_));
    return next_connection(helper, service);
  }

  // The folder's next connection attempt, accepted, greeted and reported as connected.
  std::unique_ptr<BridgePeer> next_connection(HelperChild& helper, TlsService& service) {
    expect_line(helper, connecting());
    auto peer = service.accept();
    if (!peer) {
      ADD_FAILURE() << "no bridge connection";
      return nullptr;
    }
    EXPECT_EQ(peer->header("Authorization"), "Bearer " + std::string(kTestKey));
    EXPECT_TRUE(peer->greet());
    expect_line(helper, connected());
    return peer;
  }

  // A "read" of a.txt through `peer` answers with its content.
  static void expect_read_works(BridgePeer& peer, std::string_view req_id) {
    ASSERT_TRUE(peer.send_request(req_id, {{"kind", "read"}, {"path", "a.txt"}}));
    auto result = peer.result_of(req_id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("ok"), true);
    EXPECT_EQ(result->at("content"), "hello from a");
  }

  TempDir home_;
  TempDir project_;
  std::string folder_;  // the project's real path: the folder's key in every event
};

}  // namespace skw::testing
