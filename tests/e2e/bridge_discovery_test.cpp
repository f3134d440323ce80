// Endpoint discovery of the running helper against a TLS service: the ports the configuration
// names, and the fallback to the address itself when the configuration cannot be had.

#include "tests/e2e/bridge_fixture.h"

#include <algorithm>
#include <cctype>

namespace skw::testing {
namespace {

std::string endpoints_line(const std::string& bridge, const std::string& web, bool discovered) {
  return R"({"ev":"endpoints","bridgeUrl":)" + json::quote(bridge) + R"(,"webUrl":)" + json::quote(web) +
         R"(,"discovered":)" + (discovered ? "true" : "false") + "}";
}

bool is_websocket_upgrade(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.find("upgrade: websocket") != std::string::npos;
}

using Discovery = BridgeEndToEnd;

TEST_F(Discovery, TheConfigurationsApiPortCarriesTheFolderConnections) {
  TlsService service;
  auto helper = start(service, {}, {}, {.keep_endpoints = true});
  expect_line(*helper, endpoints_line("https://127.0.0.1:" + std::to_string(service.bridge_port()),
                                      service.address(), true));
  auto peer = connect_project(*helper, service);
  ASSERT_TRUE(peer);
  expect_read_works(*peer, "r1");
  helper->write("{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(helper->wait_exit(kLineWait), 0);
}

// Redirects are not followed, a body that is not JSON and a server that never answers (given up
// after 5 s) are alike: both URLs are the address, and folders connect to it.
TEST_F(Discovery, WithoutAConfigurationTheAddressIsUsed) {
  for (auto answer : {ConfigAnswer::Redirect, ConfigAnswer::Garbage, ConfigAnswer::Silent}) {
    SCOPED_TRACE(static_cast<int>(answer));
    TlsService service(answer);
    auto helper = start(service, {}, {}, {.keep_endpoints = true});
    expect_line(*helper, endpoints_line(service.address(), service.address(), false));
    auth(*helper);
    connect(*helper, folder_);
    expect_line(*helper, folder_event("connected", folder_));
    expect_line(*helper, connecting());
    EXPECT_TRUE(service.wait_for_config_request(is_websocket_upgrade))
        << "the folder's connection did not reach the address";
    helper->close_stdin();
    EXPECT_EQ(helper->wait_exit(kLineWait), 0);
  }
}

}  // namespace
}  // namespace skw::testing
