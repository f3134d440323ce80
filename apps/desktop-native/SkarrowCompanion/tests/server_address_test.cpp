/*
 * Table-driven tests of ServerAddress. normalizeServer must cut an address down to a lowercase
 * scheme, host and optional port, dropping surrounding whitespace, path, query, fragment and user
 * info. It must refuse anything that is not http or https with a host. isPlainRemoteHttp must flag
 * only plain http to a host that is not localhost or a loopback address.
 */
#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

struct NormalizeCase {
  const char* input;
  // A non-null expectation is the exact normalised text; a host outside ASCII comes back in its
  // ASCII-compatible (punycode) form.
  const char* expected;  // nullptr: refused
};

TEST(ServerAddressTest, NormalizeServerKeepsSchemeHostAndPortOnly) {
  const NormalizeCase cases[] = {
      {"http://localhost:52416", "http://localhost:52416"},
      {"  https://skarrow.example/  \n", "https://skarrow.example"},
      {"HTTPS://Skarrow.Example:8443/app?x=1#top", "https://skarrow.example:8443"},
      {"http://user:pw@host.example:80/path", "http://host.example:80"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://[2001:db8::1]/", "http://[2001:db8::1]"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"ftp://host.example", nullptr},
      {"localhost:52416", nullptr},
      {"host.example", nullptr},
      {"http://", nullptr},
      {"http:///path", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"http://exa mple.com", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = ServerAddress::normalizeServer(QString::fromUtf8(c.input));
    if (c.expected == nullptr) {
      // value_or puts the wrongly accepted result into the failure message, so the output shows
      // what a refused input turned into.
      EXPECT_FALSE(got.has_value()) << got.value_or(QString()).toStdString();
    } else {
      // ASSERT ends the whole test here, before the next line dereferences an empty optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->toStdString(), c.expected);
    }
  }
}

TEST(ServerAddressTest, PlainRemoteHttpIsHttpToAnotherHost) {
  // Loopback names and addresses in any letter case count as local, https is never flagged, and
  // unparsable or empty text yields false rather than an error.
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com", true},  {"http://192.168.0.10:8080", true},
      {"HTTP://Example.com", true},  {"http://localhost:52416", false},
      {"http://LOCALHOST", false},   {"http://127.0.0.1:1", false},
      {"http://[::1]:52416", false}, {"https://example.com", false},
      {"not a url", false},          {"", false},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ServerAddress::isPlainRemoteHttp(QString::fromUtf8(input)), expected);
  }
}

}  // namespace
}  // namespace skw::companion
