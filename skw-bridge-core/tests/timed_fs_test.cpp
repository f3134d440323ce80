#include "skw-bridge-core/src/timed_fs.h"

#include <gtest/gtest.h>

namespace skw {
namespace {

TEST(MsFromEnv, ParsesOnlyPlainUnsignedDecimal) {
  struct Case {
    std::optional<std::string_view> in;
    std::uint64_t out;
  } cases[] = {
      {std::nullopt, 15000},
      {"", 15000},
      {" \t", 15000},
      {"  +250 \n", 250},
      {"0", 0},
      {"+", 15000},
      {"-", 15000},
      {"-5", 15000},
      {"++5", 15000},
      {"1e3", 15000},
      {"12 3", 15000},
      {"\v12", 15000},  // vertical tab is not trimmed
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15000},
      {"12345678901234567890", 12345678901234567890ull},
      {"99999999999999999999", 15000},
      {"\xEF\xBC\x91", 15000},  // a full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in ? std::string(*c.in) : "absent");
    EXPECT_EQ(fs_timeout_from_env(c.in), c.out);
  }
  EXPECT_EQ(ms_from_env(std::nullopt, 7), 7u);
}

}  // namespace
}  // namespace skw
