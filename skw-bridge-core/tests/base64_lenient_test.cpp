#include "skw-bridge-core/src/base64_lenient.h"

#include "skw-bridge-core/tests/random_text.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace skw::base64_lenient {
namespace {

namespace json = boost::json;

std::string hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

TEST(Base64Lenient, HandPickedCases) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"aGVsbG8", "hello"},
      {"aGVs bG8=", "hello"},
      {"aGVsbG8=X", "hello"},
      {"aGVsbG8=\n", "hello"},
      {"a\tG\nV\rs\fb G8", "hello"},
      {"", ""},
      {"Q", ""},
      {"QQ", "A"},
      {"QUE", "AA"},
      {"=QUFB", ""},
      {"QU=FB", "A"},
      {"-_-_", "\xFB\xFF\xBF"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"QU\xC3\xA9\xC3\xBF"
       "FB",
       "AAA"},
      // Characters beyond U+00FF are skipped too: a supplementary character does not end the input
      // and a CJK character is not read as "-" (node 20 truncates such UTF-16 units to one byte).
      {"QUFB\xF0\x9F\x98\x80QUFB", "AAAAAA"},
      {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", ""},
      {"\xC5\x81QUFB", "AAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hex(decode(c.in)), hex(c.want));
  }
}

// Texts whose characters are all below U+0100 go to Buffer.from as they are. For the others node
// gets the text without its characters above U+00FF, which are skipped here: node 20 would instead
// read the low byte of each of their UTF-16 units.
TEST(Base64Lenient, AgreesWithBufferFrom) {
  testing::RandomText random(21);
  std::vector<std::string> pieces = {"A",
                                     "Q",
                                     "z",
                                     "0",
                                     "9",
                                     "+",
                                     "/",
                                     "-",
                                     "_",
                                     "=",
                                     "==",
                                     " ",
                                     "\n",
                                     "\t",
                                     "\r",
                                     ".",
                                     "%",
                                     "*",
                                     "\\",
                                     "\xC3\xA9",
                                     "\xC3\xBF",
                                     "\xC2\x80",
                                     "\xC5\x81",
                                     "\xE4\xB8\xAD",
                                     "\xF0\x9F\x98\x80",
                                     "QUFB",
                                     "aGVsbG8"};
  std::vector<std::string> texts;
  json::array input;
  for (int i = 0; i < 2000; ++i) {
    texts.push_back(random.text(pieces, i < 1000 ? 8 : 60));
    std::string narrow;
    for (std::size_t pos = 0; pos < texts.back().size();) {
      char32_t cp = utf::decode_utf8(texts.back(), pos);
      if (cp < 0x100) utf::append_utf8(narrow, cp);
    }
    input.emplace_back(narrow);
  }
  auto answer =
      testing::node_eval("return input.map((s) => Buffer.from(s, 'base64').toString('hex'));", input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(hex(decode(texts[i])), answer.as_array()[i].as_string());
  }
}

}  // namespace
}  // namespace skw::base64_lenient
