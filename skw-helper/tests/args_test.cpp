/*
 * Checks parse_args against a table of argument lists, and checks args_from_argv's replacement of
 * invalid UTF-8.
 */
#include "skw-helper/src/args.h"

#include <gtest/gtest.h>

namespace skw::helper {
namespace {

TEST(Args, ServerAndResolveInAnyOrder) {
  const std::string def(kDefaultServer);
  struct Case {
    std::vector<std::string> args;
    Args expected;
  } cases[] = {
      {{}, {def, false}},
      {{"--server"}, {def, false}},
      {{"--server", "https://a.example"}, {"https://a.example", false}},
      {{"--resolve", "--server", "X"}, {"X", true}},
      {{"--server", "X", "--resolve"}, {"X", true}},
      {{"--server", "X", "--server", "Y"}, {"X", false}},
      {{"--server", "X", "--server"}, {"X", false}},
      {{"--server", "--resolve"}, {"--resolve", true}},
      {{"--verbose", "-h", "--server=X", "extra"}, {def, false}},
      {{"--RESOLVE", "--Server", "X"}, {def, false}},
      {{"--server", ""}, {"", false}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    // The table shows these rules. The first --server value wins, and a trailing --server with no
    // value is ignored. The token after --server is taken as the value even when it is --resolve,
    // which then still sets resolve. Options match only as separate tokens with exact case.
    EXPECT_EQ(parse_args(c.args), c.expected);
  }
}

TEST(Args, ArgumentsAreConvertedWithReplacement) {
  const char* argv[] = {"skw-helper", "--server", "http://h\xFF", nullptr};
  // argc 3 skips the program name. The invalid byte 0xFF becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(args_from_argv(3, argv), (std::vector<std::string>{"--server", "http://h\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace skw::helper
