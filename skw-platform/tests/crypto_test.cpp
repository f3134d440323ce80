/*
 * Checks SHA-256 against known digests of empty and short input, and checks that UUID v4 strings
 * carry the version and variant bits.
 */
#include "skw-platform/src/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace skw::crypto {
namespace {

TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, UuidV4SetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // All-ones input shows the bits are forced: byte 6 becomes 0x4F and byte 8 becomes 0xBF, seen as
  // the 4 and b in the string.
  EXPECT_EQ(uuid_v4_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_from({}), "00000000-0000-4000-8000-000000000000");

  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace skw::crypto
