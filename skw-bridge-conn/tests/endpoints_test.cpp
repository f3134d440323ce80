#include "skw-bridge-conn/src/endpoints.h"

#include "skw-bridge-conn/src/http_get.h"
#include "tests/support/node_oracle.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <functional>

namespace skw {
namespace {

using testing::http_response;
using testing::HttpTestServer;
using testing::run_io_test;

std::string local(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(NormalizeServerAddress, FollowsTheUrlStandardsOrigin) {
  const std::vector<std::string> inputs = {
      "  HTTPS://Example.COM:443/some/path?query=1#frag  ",
      "http://localhost:52416",
      "http://localhost:80/",
      "https://localhost:80/",
      "http://[::1]:3000/a?b",
      "http://[0:0:0:0:0:0:0:1]",
      "http://user:secret@host.example:8080/p",
      "http://bücher.de/",
      "\u3000\u00a0http://a.example\ufeff\n",
      "HTTP://0x7f.1/",
      "ftp://example.com/",
      "ws://example.com",
      "example.com",
      "javascript:alert(1)",
      "http://",
      "http://a b/",
      "",
      "   ",
  };
  boost::json::array input;
  for (const auto& text : inputs) input.emplace_back(text);
  auto expected = testing::node_eval(R"(
    return input.map((s) => {
      try {
        const u = new URL(s.trim());
        return u.protocol === 'http:' || u.protocol === 'https:' ? u.origin : null;
      } catch { return null; }
    });)",
                                     input);
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.as_array().size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    auto result = normalize_server_address(inputs[i]);
    const auto& want = expected.as_array()[i];
    if (want.is_null()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "서버 주소가 올바르지 않습니다: " + inputs[i]);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, want.as_string());
    }
  }
  EXPECT_EQ(normalize_server_address(inputs[0]).value(), "https://example.com");
  EXPECT_EQ(normalize_server_address("http://[::1]:3000/a?b").value(), "http://[::1]:3000");
}

TEST(ResolveEndpoints, PicksTheUrlsFromTheConfiguration) {
  struct Case {
    std::string address;
    std::string config;  // JSON of the `data` value
    ServerEndpoints want;
  };
  const Case cases[] = {
      {"http://localhost:52416",
       R"({"apiPort":52416,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:3000", true}},
      {"http://localhost:3000",
       R"({"apiPort":52416,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:3000", true}},
      {"http://localhost:52416",
       R"({"apiPort":52416.0,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:3000", true}},
      {"http://localhost:52416",
       R"({"apiPort":52416,"webPort":3e3})",
       {"http://localhost:52416", "http://localhost:3000", true}},
      {"http://localhost:52416",
       R"({"apiPort":52416.5,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":0,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":65536,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":-1,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":"52416","webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":true,"webPort":3000})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":52416})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416",
       R"({"apiPort":52416,"webPort":null})",
       {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416", "null", {"http://localhost:52416", "http://localhost:52416", false}},
      {"http://localhost:52416", "[52416,3000]", {"http://localhost:52416", "http://localhost:52416", false}},
      // Equal ports, or the address's port is neither: both are the origin, yet discovered.
      {"http://localhost:52416",
       R"({"apiPort":52416,"webPort":52416})",
       {"http://localhost:52416", "http://localhost:52416", true}},
      {"http://localhost:8080/x",
       R"({"apiPort":52416,"webPort":3000})",
       {"http://localhost:8080", "http://localhost:8080", true}},
      // The current port is the default one when the address has none.
      {"http://example.com",
       R"({"apiPort":80,"webPort":3000})",
       {"http://example.com", "http://example.com:3000", true}},
      {"https://example.com:3000",
       R"({"apiPort":443,"webPort":3000})",
       {"https://example.com", "https://example.com:3000", true}},
      {"https://example.com:3000",
       R"({"apiPort":80,"webPort":3000})",
       {"https://example.com:80", "https://example.com:3000", true}},
      {"http://[::1]:3000",
       R"({"apiPort":52416,"webPort":3000})",
       {"http://[::1]:52416", "http://[::1]:3000", true}},
      {" HTTP://Example.com:3000/path ",
       R"({"apiPort":52416,"webPort":3000,"other":1})",
       {"http://example.com:52416", "http://example.com:3000", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.config);
    auto result = resolve_endpoints(c.address, boost::json::parse(c.config));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->bridge_url, c.want.bridge_url);
    EXPECT_EQ(result->web_url, c.want.web_url);
    EXPECT_EQ(result->discovered, c.want.discovered);
  }
}

TEST(ResolveEndpoints, RefusesAnAddressThatIsNotHttp) {
  auto result = resolve_endpoints("ftp://example.com", boost::json::parse(R"({"apiPort":1,"webPort":2})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "서버 주소가 올바르지 않습니다: ftp://example.com");
  EXPECT_EQ(invalid_address_text("x y"), "서버 주소가 올바르지 않습니다: x y");
}

TEST(DesktopConfigData, ReadsTheDataMemberOfTheBody) {
  EXPECT_EQ(desktop_config_data(R"({"data":{"apiPort":1}})"), boost::json::parse(R"({"apiPort":1})"));
  EXPECT_EQ(desktop_config_data("\xEF\xBB\xBF{\"data\":{\"apiPort\":1}}"),
            boost::json::parse(R"({"apiPort":1})"));
  EXPECT_EQ(desktop_config_data("\xEF\xBB\xBF\xEF\xBB\xBF{\"data\":1}"),
            nullptr);  // only one mark is skipped
  EXPECT_EQ(desktop_config_data("{\"data\":\"a\xFF\"}"), boost::json::value("a\xEF\xBF\xBD"));
  EXPECT_EQ(desktop_config_data(R"({"other":1})"), nullptr);
  EXPECT_EQ(desktop_config_data(R"([{"data":1}])"), nullptr);
  EXPECT_EQ(desktop_config_data("<html>"), nullptr);
  EXPECT_EQ(desktop_config_data(R"({"data":1} {"data":2})"), nullptr);
  EXPECT_EQ(desktop_config_data(""), nullptr);
}

TEST(ResolveLine, ListsTheEndpointsInOrder) {
  EXPECT_EQ(resolve_line({"http://localhost:52416", "http://localhost:3000", true}),
            R"({"bridgeUrl":"http://localhost:52416","webUrl":"http://localhost:3000","discovered":true})");
  EXPECT_EQ(resolve_line({"ftp://\"x\"", "ftp://\"x\"", false}),
            R"({"bridgeUrl":"ftp://\"x\"","webUrl":"ftp://\"x\"","discovered":false})");
}

std::string config_body(std::string_view api, std::string_view web) {
  return R"({"ok":true,"data":{"apiPort":)" + std::string(api) + R"(,"webPort":)" + std::string(web) + "}}";
}

// Runs discovery against a loopback server. `answer` makes the response from the server's port;
// nullopt means the server never answers.
struct Discovery {
  ServerEndpoints result;
  std::uint16_t port = 0;
  std::vector<std::string> requests;
};

Discovery discover_with(const std::function<std::optional<std::string>(std::uint16_t port)>& answer,
                        const std::function<std::string(std::uint16_t port)>& address,
                        std::chrono::milliseconds limit = kDiscoveryTimeLimit) {
  boost::asio::io_context io;
  HttpTestServer server(io.get_executor(), std::nullopt);
  Discovery discovery;
  discovery.port = server.port();
  server.set_response(answer(discovery.port));
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    discovery.result = co_await discover(address(discovery.port), limit);
  }());
  discovery.requests = server.requests();
  return discovery;
}

std::string typed_address(std::uint16_t port) { return local(port); }

TEST(Discover, AsksForTheDesktopConfigurationAndUsesItsPorts) {
  // The address names the API port.
  auto api = discover_with(
      [](auto port) { return http_response(200, config_body(std::to_string(port), "3000")); }, typed_address);
  EXPECT_EQ(api.result, (ServerEndpoints{local(api.port), local(3000), true}));
  ASSERT_EQ(api.requests.size(), 1u);
  EXPECT_EQ(api.requests[0],
            "GET /api/desktop/config HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port) + "\r\n\r\n");

  // The address names the web port, with spaces, a path and a query around it.
  auto web =
      discover_with([](auto port) { return http_response(200, config_body("52416", std::to_string(port))); },
                    [](auto port) { return "  " + local(port) + "/agent-tasks?task=1  "; });
  EXPECT_EQ(web.result, (ServerEndpoints{local(52416), local(web.port), true}));
  ASSERT_EQ(web.requests.size(), 1u);
  EXPECT_TRUE(web.requests[0].starts_with("GET /api/desktop/config HTTP/1.1\r\n"));

  // A body with a byte-order mark counts.
  auto bom = discover_with(
      [](auto port) {
        return http_response(200, "\xEF\xBB\xBF" + config_body(std::to_string(port), "3000"));
      },
      typed_address);
  EXPECT_EQ(bom.result, (ServerEndpoints{local(bom.port), local(3000), true}));

  // A body of exactly the limit is read whole.
  auto full = discover_with(
      [](auto port) {
        std::string body = config_body(std::to_string(port), "3000");
        body.append(kFetchBodyLimit - body.size(), ' ');
        return http_response(200, body);
      },
      typed_address);
  EXPECT_EQ(full.result, (ServerEndpoints{local(full.port), local(3000), true}));
}

TEST(Discover, FallsBackToTheOriginWhenTheConfigurationIsUnusable) {
  const std::vector<std::pair<std::string, std::function<std::optional<std::string>(std::uint16_t)>>>
      answers = {
          {"redirect",
           [](auto port) {
             return http_response(301, config_body(std::to_string(port), "3000"),
                                  "Location: http://127.0.0.1:" + std::to_string(port) + "/elsewhere\r\n");
           }},
          {"server error",
           [](auto port) { return http_response(500, config_body(std::to_string(port), "3000")); }},
          {"garbage", [](auto) { return http_response(200, "<html>not json</html>"); }},
          {"not an HTTP response", [](auto) { return std::string("hello\r\n\r\n"); }},
          {"body over the limit",
           [](auto port) {
             std::string body = config_body(std::to_string(port), "3000");
             body.append(kFetchBodyLimit + 1 - body.size(), ' ');
             return http_response(200, body);
           }},
          {"no data", [](auto) { return http_response(200, R"({"apiPort":1,"webPort":2})"); }},
      };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    auto discovery = discover_with(answer, [](auto port) { return local(port) + "/x"; });
    EXPECT_EQ(discovery.result, (ServerEndpoints{local(discovery.port), local(discovery.port), false}));
  }
}

TEST(Discover, GivesUpOnAServerThatNeverAnswers) {
  auto discovery =
      discover_with([](auto) { return std::nullopt; }, typed_address, std::chrono::milliseconds(300));
  EXPECT_EQ(discovery.result, (ServerEndpoints{local(discovery.port), local(discovery.port), false}));
  EXPECT_EQ(discovery.requests.size(), 1u);
}

TEST(Discover, KeepsAnUnusableAddressAsTyped) {
  for (std::string address : {"ftp://example.com:21/x", " not a url ", ""}) {
    SCOPED_TRACE(address);
    boost::asio::io_context io;
    ServerEndpoints result;
    run_io_test(io, [&]() -> boost::asio::awaitable<void> { result = co_await discover(address); }());
    EXPECT_EQ(result, (ServerEndpoints{address, address, false}));
  }
}

TEST(Discover, FallsBackWhenNothingListens) {
  boost::asio::io_context io;
  std::uint16_t port = 0;
  {
    HttpTestServer closed(io.get_executor(), std::nullopt);
    port = closed.port();
  }
  ServerEndpoints result;
  run_io_test(io, [&]() -> boost::asio::awaitable<void> { result = co_await discover(local(port)); }());
  EXPECT_EQ(result, (ServerEndpoints{local(port), local(port), false}));
}

}  // namespace
}  // namespace skw
