/*
 * Tests the WHATWG URL parser both against fixed expectations and against Node's URL class as an
 * oracle. expect_same_as_node sends a whole batch of inputs to one node_eval run, which returns
 * null or an object of getter values for each input. It then parses each input locally and
 * compares success and every getter through field(). The hand-written tests cover host forms,
 * origins, uniform failures, very large inputs, and UTS #46 rules on which this parser is stricter
 * than Node. The generated inputs come from a fixed seed, so every run repeats the same set.
 */
#include "skw-platform/src/whatwg_url.h"

#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace skw::url {
namespace {

// These names must match the JavaScript fields array and the branches in field(); any name without
// a branch in field() falls through to origin().
constexpr const char* kFields[] = {"href", "protocol", "username", "password", "hostname", "host",
                                   "port", "pathname", "search",   "hash",     "origin"};

// Maps each Node getter name to the Url accessor giving the same text: "host" is host_and_port and
// "port" is port_text. Any other name returns origin().
std::string field(const Url& u, std::string_view name) {
  if (name == "href") return u.href();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username;
  if (name == "password") return u.password;
  if (name == "hostname") return u.hostname();
  if (name == "host") return u.host_and_port();
  if (name == "port") return u.port_text();
  if (name == "pathname") return u.pathname();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  return u.origin();
}

// Serialising as a JSON string quotes the text and escapes controls and quotes, so failure
// messages show the exact input.
std::string shown(std::string_view s) { return boost::json::serialize(boost::json::string(s)); }

// Parses every input here and with Node's `new URL`, in one node run, and reports each input on
// which the two disagree (whether it parses, or any of the URL getters).
void expect_same_as_node(const std::vector<std::string>& inputs) {
  // The script reads this array as input and returns one entry per element, null where Node's
  // constructor throws.
  boost::json::array in;
  for (const auto& s : inputs) in.emplace_back(s);
  auto answers = testing::node_eval(R"JS(
    const fields = ['href', 'protocol', 'username', 'password', 'hostname', 'host', 'port',
                    'pathname', 'search', 'hash', 'origin'];
    return input.map((s) => {
      let u;
      try { u = new URL(s); } catch (e) { return null; }
      return Object.fromEntries(fields.map((f) => [f, u[f]]));
    });
  )JS",
                                    in);
  ASSERT_TRUE(answers.is_array());
  // Matching sizes guard the indexed access in the loop below.
  ASSERT_EQ(answers.as_array().size(), inputs.size());
  int disagreements = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& want = answers.as_array()[i];
    auto got = parse(inputs[i]);
    std::string problem;
    // Success differs between the two sides; the message quotes the href of whichever side parsed.
    if (want.is_null() != !got.has_value()) {
      problem = want.is_null() ? "node fails, we parse as " + shown(got->href())
                               : "node parses as " + shown(want.at("href").as_string()) + ", we fail";
    } else if (got) {
      for (const char* f : kFields) {
        std::string expected(want.at(f).as_string());
        std::string actual = field(*got, f);
        if (expected != actual)
          problem += std::string(" ") + f + ": node " + shown(expected) + " we " + shown(actual);
      }
    } else {
      // When both sides fail, the local error must also be the single text "Invalid URL".
      EXPECT_EQ(got.error(), "Invalid URL");
    }
    if (!problem.empty()) {
      ++disagreements;
      ADD_FAILURE() << "input " << shown(inputs[i]) << ": " << problem;
    }
  }
  // Each disagreement already adds its own failure and the loop continues, so one run reports
  // every bad input; this count gives a single summary line.
  EXPECT_EQ(disagreements, 0);
}

TEST(Url, NormalisesAServerAddressToItsOrigin) {
  // Spaces are trimmed and the scheme and host are lowercased. The default port 443 is dropped, so
  // port is empty while port_or_default still gives 443. The origin omits path and query.
  auto u = parse("  HTTPS://Example.COM:443/a?b ");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->port_or_default(), 443);
  EXPECT_EQ(u->origin(), "https://example.com");
  EXPECT_EQ(u->href(), "https://example.com/a?b");

  auto v6 = parse("http://[::1]:3000/x");
  ASSERT_TRUE(v6);
  // An IPv6 hostname keeps its brackets, and the non-default port 3000 appears in the origin.
  EXPECT_EQ(v6->hostname(), "[::1]");
  EXPECT_EQ(v6->host->kind, HostKind::kIpv6);
  EXPECT_EQ(v6->port, 3000);
  EXPECT_EQ(v6->origin(), "http://[::1]:3000");

  auto idn = parse(
      "http://b\xC3\xBC"
      "cher.example/");
  ASSERT_TRUE(idn);
  // A non-ASCII host is converted to its "xn--" form before the origin is built.
  EXPECT_EQ(idn->origin(), "http://xn--bcher-kva.example");

  auto ws = parse("wss://h:8443");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->port_or_default(), 8443);
  // 8443 is not the wss default, so it is kept; an empty path becomes "/" in href.
  EXPECT_EQ(ws->href(), "wss://h:8443/");
}

TEST(Url, FailuresAreValues) {
  // Every failure, whatever its cause, yields the same "Invalid URL" text. The list covers empty
  // or blank input, five IPv4 parts, a port above 65535, an unclosed bracket, bad host characters
  // and escapes, and inputs without a scheme.
  for (const char* bad :
       {"", "   ", "http://1.2.3.4.5/", "http://a:65536", "http://[1:2::3", "http://a b/", "http://%zz/",
        "http://\xEF\xBF\xBD/", "//no-scheme", "1http://x", "http://", "http://@/", "http://a:b:c/",
        "sc://:1/", "http://[::1]x/", "http://0x100000000/", "http://1.256.0.0.0/"}) {
    SCOPED_TRACE(shown(bad));
    auto u = parse(bad);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "Invalid URL");
  }
}

TEST(Url, HostForms) {
  struct Case {
    const char* in;
    HostKind kind;
    const char* host;
  } cases[] = {
      {"http://0x7f.1/", HostKind::kIpv4, "127.0.0.1"},
      {"http://0300.0250.1/", HostKind::kIpv4, "192.168.0.1"},
      {"http://4294967295/", HostKind::kIpv4, "255.255.255.255"},
      {"http://1.2.3.4./", HostKind::kIpv4, "1.2.3.4"},
      {"http://[1:0:0:2:0:0:0:3]/", HostKind::kIpv6, "[1:0:0:2::3]"},
      {"http://[0:0:1:0:0:2:0:0]/", HostKind::kIpv6, "[::1:0:0:2:0:0]"},
      {"http://[::ffff:192.168.0.1]/", HostKind::kIpv6, "[::ffff:c0a8:1]"},
      {"http://%41.com/", HostKind::kDomain, "a.com"},
      {"http://EXAMPLE.com./", HostKind::kDomain, "example.com."},
      {"http://\xF0\x9F\x98\x80.com/", HostKind::kDomain, "xn--e28h.com"},
      {"sc://H%41st/", HostKind::kOpaque, "H%41st"},
      {"sc:///x", HostKind::kEmpty, ""},
      {"file://localhost/x", HostKind::kEmpty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse(c.in);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->host);
    EXPECT_EQ(u->host->kind, c.kind);
    EXPECT_EQ(u->host->text, c.host);
  }
}

TEST(Url, InvalidUtf8CountsAsReplacementCharacter) {
  // In a path, each invalid byte becomes a replacement character, which is then percent-encoded as
  // three bytes; in a host, the same bytes make the parse fail.
  auto path = parse("http://a/\xFF\xC3");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("http://a\xFF.com/"));
}

TEST(Url, LongAndHostileInputsStaySafe) {
  std::string deep = "http://a/";
  // 20,000 pairs of ".." and "%2e" segments reduce to "/", because "%2e" counts as a dot segment
  // and ".." at the root stays at the root.
  for (int i = 0; i < 20000; ++i) deep += "../%2e/";
  auto u = parse(deep);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/");
  // 100,000 brackets and a 100,000-digit port are rejected without trouble.
  EXPECT_FALSE(parse("http://" + std::string(100000, '[') + "/"));
  EXPECT_FALSE(parse("http://a:" + std::string(100000, '9')));
  auto big = parse("http://" + std::string(70000, 'a') + ".com/");
  ASSERT_TRUE(big);
  // A 70,000-letter label is accepted in full: 70,000 plus ".com" gives 70,004.
  EXPECT_EQ(big->hostname().size(), 70004u);
  // An all-digit host is read as an IPv4 number, and 5,000 digits are far too large for it.
  EXPECT_FALSE(parse("http://" + std::string(5000, '1') + "/"));
}

// Node's URL parser is more lenient than UTS #46 in two corners of internationalised names; the
// parser here keeps the standard's rules: the bidi rule holds for every label of a name that has
// a right-to-left label, a label must start with a left-to-right or right-to-left letter, and an
// "xn--" label must decode to non-ASCII text.
TEST(Url, InternationalisedNamesKeepUts46Rules) {
  // Each input breaks one of the rules in the comment above, so each must fail here even where
  // Node accepts it.
  for (const char* bad : {"http://a\xD7\x90/", "http://0a.\xD7\x90/", "http://\xD9\xA1\xD9\xA2/",
                          "http://xn--a-/", "http://xn--ab-/",
                          "http://a\xE2\x80\x8C"
                          "b/",
                          "http://xn--/"}) {
    SCOPED_TRACE(shown(bad));
    EXPECT_FALSE(parse(bad));
  }
  auto rtl = parse("http://\xD7\x90\xD7\x91.com/");
  ASSERT_TRUE(rtl);
  // The ASCII "com" label satisfies the bidi rule, so a name with one right-to-left label still
  // parses.
  EXPECT_EQ(rtl->hostname(), "xn--4dbc.com");
}

TEST(UrlOracle, HandPickedCasesMatchNode) {
  // The inputs sit at edges of the standard: default ports, malformed IPv4 and IPv6, userinfo,
  // backslashes, dot segments, Windows drive letters in file URLs, non-special schemes and
  // internationalised labels. Both success and every getter must agree with Node.
  expect_same_as_node({
      "  HTTPS://Example.COM:443/a?b ",
      "http://b\xC3\xBC"
      "cher.example",
      "http://[::1]:3000",
      "http://[1:2::3]:80/",
      "http://[::]/",
      "http://[1:2:3:4:5:6:7:8]/",
      "http://[1:2:3:4:5:6:7::]/",
      "http://[::1.2.3.4]/",
      "http://[::1.2.3]/",
      "http://[1::2::3]/",
      "http://[0:0:0:0:0:ffff:0102:0304]/",
      "http://0x7f.1/",
      "http://0x7F.0X1/",
      "http://1.2.3.4.5/",
      "http://1.2.3.09/",
      "http://09.com/",
      "http://0x.0x/",
      "http://0xg/",
      "http://1.2.3.4.5.com/",
      "http://256.0.0.1/",
      "http://0.0.0.4294967296/",
      "http://1..2/",
      "http://%41.com",
      "http://%2e/",
      "http://a%00b/",
      "http://a<b/",
      "http://a^b/",
      "http://a|b/",
      "http://a%b/",
      "http://a\x7f"
      "b/",
      "http://a b/",
      "http://a:65536",
      "http://a:65535",
      "http://a:0080",
      "http://a:80",
      "https://a:443/",
      "ws://a:80/",
      "wss://a:443/",
      "ftp://a:21/",
      "http://a:/",
      "http://a:b/",
      "ftp://x",
      "javascript:alert(1)",
      "about:blank",
      "mailto:Someone@Example.com?subject=Hi there",
      "data:text/plain,hello world#frag",
      "javascript:a b",
      "sc:  x ?y",
      "http://user:pa ss@host/",
      "http://user@:80/",
      "http://@host/",
      "http://a@b@c/",
      "http://:pass@host/",
      "http://u:p:q@host/",
      "http://user@host@/",
      "http:\\\\host\\a\\b",
      "http:host/a",
      "http:/host/a",
      "http:///host/a",
      "http://host/a/./b/../c/%2e%2E/d",
      "http://host/a/.%2E",
      "http://host/%2e",
      "http://host/a?b c'd\"e<f>#g h`i\"",
      "sc://host/a?b c'd#g",
      "http://host/{}^`|/",
      "http://host/\xC3\xA9\xE4\xB8\xAD?\xC3\xA9#\xC3\xA9",
      "sc://\xC3\xA9/",
      "sc://a b/",
      "sc://a%/",
      "sc://[::1]/",
      "sc://[x]/",
      "sc://:80/",
      "sc://u@/",
      "sc:/.//x",
      "sc:/a/../..//x",
      "sc:",
      "sc:/",
      "sc://",
      "sc:///",
      "sc://h:99999/",
      "file:",
      "file:///C:/x/../..",
      "file://C|/x",
      "file:///c|/x",
      "file://localhost/x",
      "file://LOCALHOST/x",
      "file://host/x",
      "file:/x/y",
      "file:x",
      "file:\\\\server\\share",
      "file://[::1]/x",
      "file://a:80/x",
      "file://%/x",
      "file:?q",
      "file:#f",
      "blob:https://a.com:443/x",
      "blob:ftp://a.com/x",
      "blob:about:blank",
      "HTTP://EXAMPLE.COM/",
      "http://EXAMPLE.com./",
      "http://example..com/",
      "http://.example.com/",
      "http://xn--bcher-kva.example/",
      "http://XN--BCHER-KVA.example/",
      "http://xn--a.com/",
      "http://xn--/",
      "http://xn--ls8h/",
      "http://\xF0\x9F\x98\x80/",
      "http://\xE2\x88\x9A.com/",
      "http://ab--\xC3\xBC.com/",
      "http://-\xC3\xBC-.com/",
      "http://ab--c.com/",
      "http://fa\xC3\x9F.de/",
      "http://\xCF\x82.gr/",
      "http://\xE1\xBA\x9E/",
      "http://\xEF\xBD\x85\xEF\xBD\x98.com/",
      "http://a\xE3\x80\x82"
      "b/",
      "http://a\xEF\xBC\x8E"
      "b/",
      "http://\xE2\x91\xA0/",
      "http://\xE2\x92\x88.com/",
      "http://a\xC2\xB7"
      "b/",
      "http://a\xE2\x80\x8D"
      "b/",
      "http://a\xC2\xAD"
      "b/",
      "http://\xE4\xB8\xAD\xE6\x96\x87.com/",
      "http://\xC3\xA9.xn--a/",
      "http://\xEF\xBF\xBD/",
      "http://%C3%A9/",
      "http://%C3/",
      "http://%ef%bc%85/",
      "http://a.b.c.1/",
      "http://a.0x1/",
      "http://1.a/",
      "http:// leading.space/",
      "\t\nhttp://a\t.b\n/c\r",
      "\x01http://a/\x01",
      "http://a/\x01?\x01#\x01",
      "non-sp:/.//",
      "a+b-c.d://x",
      "1a://x",
      "://x",
      "file:///C|/..",
      "file:C:/x/../..",
      "file://C:/a/..",
      "file:/C|/x/../..",
      "file://host/C:/x",
      "file://host/C|",
      "file:c:",
      "file:///C:",
      "file://localhost/C:/..",
      "file:/..//C:/",
      "file:..",
      "file://a/../../",
      "javascript:a #x",
      "a:b ?c",
      "a:b  #c",
      "sc://a:1/",
      "sc://a@b:c@d/",
      "http://[::1]:/",
      "http://a/?%zz#%zz",
      "http://a#x#y",
      "sc://[::1]:8/x",
      "http://a/b;c=d",
      "ws://a/?x'y",
      "sc://a/?x'y",
      "http://1.2.3.4:0/",
      "http://0/",
      "http://0x/",
      "http://00/",
      "http://0..0/",
      "http://a.0/",
      "http://a.0x/",
      "http://a.1./",
      "http://a.1../",
      "http://[0::]/",
      "http://[::127.0.0.1]/",
      "http://[1:2:3:4:5:6:1.2.3.4]/",
      "http://[1:2:3:4:5:6:7:1.2.3.4]/",
      "http://[::1.2.3.04]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[:1]/",
      "http://[1:]/",
      "http://[1::2:]/",
      "http://[12345::]/",
  });
}

// Inputs built from pieces that reach every corner of the parser: scheme prefixes, separators,
// percent escapes, IP-address material, quotes, controls, spaces and non-ASCII text (Latin-1,
// Greek, CJK, emoji) with "xn--" labels.
std::vector<std::string> generated_inputs(std::size_t count) {
  // Includes uppercase, backslash and slashless forms, non-special schemes and an empty prefix, so
  // that inputs without a scheme occur too.
  const std::vector<std::string> schemes = {
      "http://",  "https://", "ws://",   "wss://", "ftp://",    "file://",
      "file:",    "file:///", "HTTP://", "http:",  "http:\\\\", "javascript:",
      "about:",   "mailto:",  "data:",   "sc://",  "sc:",       "blob:http://",
      "x-y+z.w:", "",         "http:/",  "wss:\\", "ftp:///",   "a:/"};
  // Host pieces combine into numbers, brackets, percent escapes, "xn--" labels, dots and
  // characters that are invalid in hosts.
  const std::vector<std::string> host_pieces = {"a",
                                                "b",
                                                "Ex",
                                                "localhost",
                                                ".",
                                                "..",
                                                "0",
                                                "1",
                                                "7",
                                                "09",
                                                "0x",
                                                "0X1f",
                                                "ff",
                                                "255",
                                                "256",
                                                "4294967296",
                                                "1.2.3.4",
                                                "%41",
                                                "%2e",
                                                "%",
                                                "%zz",
                                                "%C3%A9",
                                                "%00",
                                                "[",
                                                "]",
                                                "[::1]",
                                                "[1:2::3]",
                                                "[0:0::0:1]",
                                                "[1:0:0:0:0:0:0:0]",
                                                "[::1.2.3.4]",
                                                "[a:B:c:d:e:f:0:1]",
                                                "[::0:0:1",
                                                "::",
                                                ":",
                                                "@",
                                                "xn--",
                                                "xn--ls8h",
                                                "xn--bcher-kva",
                                                "-",
                                                "_",
                                                "\xC3\xA9",
                                                "\xC3\x9F",
                                                "\xC3\x9C",
                                                "\xCF\x82",
                                                "\xCE\xA3",
                                                "\xE4\xB8\xAD",
                                                "\xE3\x80\x82",
                                                "\xEF\xBC\xA1",
                                                "\xF0\x9F\x98\x80",
                                                "\xF0\x9F\x91\x8D",
                                                " ",
                                                "\t",
                                                "\"",
                                                "'",
                                                "<",
                                                "^",
                                                "|",
                                                "\\",
                                                "/",
                                                "?",
                                                "#",
                                                "\x01",
                                                "\x7f",
                                                "com",
                                                "C:",
                                                "c|"};
  // Tail pieces mix separators, dot segments, percent escapes and characters that the path, query
  // and fragment encode differently.
  const std::vector<std::string> tail_pieces = {"/",
                                                "\\",
                                                ".",
                                                "..",
                                                "%2e",
                                                "%2E%2e",
                                                "a",
                                                "B",
                                                "0",
                                                "9",
                                                "f",
                                                "@",
                                                ":",
                                                "[",
                                                "]",
                                                "%",
                                                "%20",
                                                "%zz",
                                                "'",
                                                "\"",
                                                "`",
                                                "<",
                                                ">",
                                                "{",
                                                "}",
                                                "^",
                                                "|",
                                                " ",
                                                "\t",
                                                "\n",
                                                "\x01",
                                                "\x1f",
                                                "\x7f",
                                                "?",
                                                "#",
                                                "&",
                                                "=",
                                                "+",
                                                "\xC3\xA9",
                                                "\xCE\xB1",
                                                "\xE4\xB8\xAD",
                                                "\xF0\x9F\x98\x80",
                                                "xn--",
                                                "C:",
                                                "~"};
  // The fixed seed makes every run produce the same inputs, so a disagreement can be reproduced.
  // Changing a piece list or the order of rng() calls changes every later input.
  std::mt19937 rng(20240611);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  std::vector<std::string> out;
  out.reserve(count);
  while (out.size() < count) {
    std::string s;
    // One input in eight gets a leading space, and one in eight a trailing space below, to
    // exercise trimming.
    if (rng() % 8 == 0) s += " ";
    s += pick(schemes);
    // Mode 0, one draw in four, is free-form; modes 1 to 3 build userinfo, host and port in order.
    const unsigned mode = rng() % 4;
    if (mode == 0) {
      // Anything goes.
      for (unsigned n = rng() % 12; n > 0; --n) s += (rng() % 2) ? pick(host_pieces) : pick(tail_pieces);
    } else {
      // Userinfo, host, port, then path, query and fragment.
      if (rng() % 5 == 0) s += pick(host_pieces) + (rng() % 2 ? ":" + pick(host_pieces) : "") + "@";
      for (unsigned n = 1 + rng() % 4; n > 0; --n) s += pick(host_pieces);
      // Mode 1 draws ports up to 69,999, past the 65,535 limit; the other modes stay below 100.
      if (rng() % 4 == 0) s += ":" + std::to_string(rng() % (mode == 1 ? 70000 : 100));
      for (unsigned n = rng() % 6; n > 0; --n) s += pick(tail_pieces);
    }
    if (rng() % 8 == 0) s += " ";
    out.push_back(std::move(s));
  }
  return out;
}

// All 3,000 inputs go to Node in a single run.
TEST(UrlOracle, GeneratedInputsMatchNode) { expect_same_as_node(generated_inputs(3000)); }

}  // namespace
}  // namespace skw::url
