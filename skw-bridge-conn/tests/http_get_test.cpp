/*
 * Checks `host_header_value` and `HttpFetcher` against a loopback `HttpTestServer` that records
 * the raw text of each request it receives. Each fetch runs as a coroutine on a private
 * `io_context` through `run_io_test`, and only after that loop returns are the recorded requests
 * read. The tests cover the exact request sent, status handling, refusal of redirects, the body
 * size limit, the time limit, connection failure and IPv6. An HTTPS fixture also checks
 * certificate verification against a test CA installed as the only trusted root.
 */
#include "skw-bridge-conn/src/http_get.h"

#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <gtest/gtest.h>

namespace skw {
namespace {

using testing::http_response;
using testing::HttpTestServer;
using testing::run_io_test;
using Result = tl::expected<HttpResponse, std::string>;

TEST(HostHeaderValue, NamesThePortOnlyWhenItIsNotTheDefault) {
  // The port is dropped only when it equals the scheme's default: 80 for http, 443 for https. Port
  // 80 on https is kept. The host is lowercased, and IPv6 literals keep their brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"http://example.com:8080/x", "example.com:8080"},
      {"http://example.com:80/x", "example.com"},
      {"http://Example.COM/", "example.com"},
      {"https://example.com:443", "example.com"},
      {"https://example.com:80", "example.com:80"},
      {"http://[::1]:3000/", "[::1]:3000"},
      {"http://[::1]/", "[::1]"},
      {"http://127.0.0.1:52416/api", "127.0.0.1:52416"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(host_header_value(url::parse(input).value()), want);
  }
}

// Fetches `path` from a loopback server that answers `response` (never, when nullopt).
struct Fetched {
  // Starts as the error "not run", so a fetch that never completes still fails the checks.
  Result result;
  // The raw request texts the server saw, in order.
  std::vector<std::string> requests;
};

Fetched fetch_from(std::optional<std::string> response, std::string path = "/api/desktop/config",
                   std::chrono::milliseconds limit = kFetchTimeLimit) {
  boost::asio::io_context io;
  // A `nullopt` response makes the server accept the request but never answer; the time-limit test
  // relies on this.
  HttpTestServer server(io.get_executor(), std::move(response));
  auto fetcher = HttpFetcher::create(limit);
  EXPECT_TRUE(fetcher);
  Fetched fetched{tl::unexpected(std::string("not run")), {}};
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    fetched.result = co_await fetcher->fetch("http://127.0.0.1:" + std::to_string(server.port()) + path);
  }());
  // Read after `run_io_test` has returned, so the list holds every request the server received.
  fetched.requests = server.requests();
  return fetched;
}

TEST(HttpFetcher, SendsOneGetWithOnlyTheHostHeader) {
  boost::asio::io_context io;
  HttpTestServer server(io.get_executor(), http_response(200, "hello"));
  auto fetcher = HttpFetcher::create();
  ASSERT_TRUE(fetcher);
  // The default time limit is 5000 ms when `create` is given no argument.
  EXPECT_EQ(fetcher->time_limit(), std::chrono::milliseconds(5000));
  Result result = tl::unexpected(std::string("not run"));
  std::string port = std::to_string(server.port());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    // The fragment is not sent, while the query, including its percent escape, is kept verbatim
    // (see the expected request line).
    result = co_await fetcher->fetch("http://127.0.0.1:" + port + "/api/x?a=1&b=%20#frag");
  }());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  // The request line, a Host header and the blank line, with no other headers.
  EXPECT_EQ(server.requests()[0], "GET /api/x?a=1&b=%20 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
}

TEST(HttpFetcher, ReturnsStatusesOutsideTheRedirectRange) {
  // 2xx and 4xx/5xx statuses all come back as results. Only the 300–399 range fails.
  for (unsigned status : {200u, 204u, 299u, 404u, 500u}) {
    SCOPED_TRACE(status);
    std::string body = status == 204 ? "" : "body";
    auto fetched = fetch_from(http_response(status, body));
    ASSERT_TRUE(fetched.result) << fetched.result.error();
    EXPECT_EQ(fetched.result->status, status);
    EXPECT_EQ(fetched.result->body, body);
  }
}

TEST(HttpFetcher, RefusesRedirects) {
  // The whole 3xx range, up to 399, is refused even though a Location header is present.
  for (unsigned status : {300u, 301u, 302u, 307u, 399u}) {
    SCOPED_TRACE(status);
    auto fetched = fetch_from(http_response(status, "moved", "Location: /elsewhere\r\n"));
    EXPECT_FALSE(fetched.result);
    EXPECT_EQ(fetched.requests.size(), 1u);  // the redirect was not followed
  }
}

TEST(HttpFetcher, LimitsTheBody) {
  // A body of exactly `kFetchBodyLimit` bytes is accepted; one byte more turns the result into an
  // error.
  auto at_limit = fetch_from(http_response(200, std::string(kFetchBodyLimit, 'a')));
  ASSERT_TRUE(at_limit.result) << at_limit.result.error();
  EXPECT_EQ(at_limit.result->body.size(), kFetchBodyLimit);

  EXPECT_FALSE(fetch_from(http_response(200, std::string(kFetchBodyLimit + 1, 'a'))).result);

  // Without a length the body runs to the end of the connection; the limit still applies.
  std::string unsized = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  auto small = fetch_from(unsized + "short body");
  ASSERT_TRUE(small.result) << small.result.error();
  EXPECT_EQ(small.result->body, "short body");
  EXPECT_FALSE(fetch_from(unsized + std::string(kFetchBodyLimit + 1, 'a')).result);
}

TEST(HttpFetcher, GivesUpAtItsTimeLimit) {
  // A 200 ms limit against a server that never answers. The error text is exact, and the request
  // was still sent once.
  auto fetched = fetch_from(std::nullopt, "/", std::chrono::milliseconds(200));
  ASSERT_FALSE(fetched.result);
  EXPECT_EQ(fetched.result.error(), "time limit reached");
  EXPECT_EQ(fetched.requests.size(), 1u);
}

TEST(HttpFetcher, FailsWithoutAServer) {
  boost::asio::io_context io;
  std::uint16_t port = 0;
  {
    // The server lives only in this block, so its port is closed again before the fetch and the
    // connection fails.
    HttpTestServer closed(io.get_executor(), std::nullopt);
    port = closed.port();
  }
  auto fetcher = HttpFetcher::create();
  ASSERT_TRUE(fetcher);
  Result result = tl::unexpected(std::string("not run"));
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    result = co_await fetcher->fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  }());
  EXPECT_FALSE(result);
}

TEST(HttpFetcher, FetchesFromTheIpv6Loopback) {
  boost::asio::io_context io;
  std::optional<HttpTestServer> server;
  // Binding to `::1` throws where the host has no IPv6 loopback; the test is then skipped rather
  // than failed.
  try {
    server.emplace(io.get_executor(), http_response(200, "six"), nullptr, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto fetcher = HttpFetcher::create();
  ASSERT_TRUE(fetcher);
  Result result = tl::unexpected(std::string("not run"));
  std::string port = std::to_string(server->port());
  run_io_test(io, [&]() -> boost::asio::awaitable<void> {
    result = co_await fetcher->fetch("http://[::1]:" + port + "/");
  }());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "six");
  // The IPv6 host keeps its brackets in the Host header.
  EXPECT_EQ(server->requests().at(0), "GET / HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n");
}

class HttpsFetch : public ::testing::Test {
 protected:
  // Makes `ca_` the only trusted root before each test, so certificates from any other CA fail
  // verification.
  void SetUp() override { testing::trust_only(ca_); }

  // Each call gets its own io context and a server presenting `cert`. `host` is the name the
  // fetcher must verify against that certificate.
  Result fetch(const testing::ServerCert& cert, const std::string& host) {
    boost::asio::io_context io;
    HttpTestServer server(io.get_executor(), http_response(200, "secret"), &cert);
    auto fetcher = HttpFetcher::create();
    EXPECT_TRUE(fetcher);
    Result result = tl::unexpected(std::string("not run"));
    run_io_test(io, [&]() -> boost::asio::awaitable<void> {
      result = co_await fetcher->fetch("https://" + host + ":" + std::to_string(server.port()) + "/");
    }());
    return result;
  }

  testing::TestCa ca_;
};

TEST_F(HttpsFetch, VerifiesTheServerAgainstTheTrustStore) {
  auto cert = ca_.issue({"localhost"}, {"127.0.0.1"});
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto result = fetch(cert, host);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->body, "secret");
  }
}

TEST_F(HttpsFetch, RefusesAWrongHostOrAnUntrustedCertificate) {
  auto dns_only = ca_.issue({"other.example"}, {});
  // A certificate with only DNS names fails for an IP host, including one naming `localhost`: the
  // IP must appear among the IP entries.
  EXPECT_FALSE(fetch(dns_only, "127.0.0.1"));
  auto localhost_only = ca_.issue({"localhost"}, {});
  EXPECT_FALSE(fetch(localhost_only, "127.0.0.1"));
  // This CA was not passed to `trust_only`, so its certificate fails even though the names match.
  testing::TestCa stranger("stranger CA");
  auto untrusted = stranger.issue({"localhost"}, {"127.0.0.1"});
  EXPECT_FALSE(fetch(untrusted, "127.0.0.1"));
}

}  // namespace
}  // namespace skw
