/*
 * Checks node_error's texts against Node's own: format builds messages shaped NAME: message, call
 * 'path' from an error number, and code gives the name for a number. quote writes a string as
 * util.inspect would, and received, null_bytes and null_bytes_arg build Node's invalid-argument
 * messages. Hand cases fix the shapes, and testing::node_eval runs JavaScript in Node and returns
 * its answer as JSON. That lets libuv's error table, real fs failures and thousands of random
 * texts from RandomText be compared directly.
 */
#include "skw-bridge-core/src/node_error.h"

#include "skw-bridge-core/tests/random_text.h"
#include "skw-platform/src/utf.h"
#include "tests/support/node_oracle.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <future>

namespace skw::node_error {
namespace {

namespace json = boost::json;

// Unknown numbers, 200 and even 0, use a fixed unknown-error text with the number negated; the
// path sits in plain single quotes, with no escaping of a quote inside it.
TEST(NodeErrorFormat, WritesNameMessageCallAndPath) {
  EXPECT_EQ(format(ENOENT, "open", "/x/y"), "ENOENT: no such file or directory, open '/x/y'");
  EXPECT_EQ(format(ENOENT, "read"), "ENOENT: no such file or directory, read");
  EXPECT_EQ(format(EACCES, "open", "/it's"), "EACCES: permission denied, open '/it's'");
  EXPECT_EQ(format(200, "open", "/x/y"), "Unknown system error -200: Unknown system error -200, open '/x/y'");
  EXPECT_EQ(format(0, "scandir", "/d"), "Unknown system error -0: Unknown system error -0, scandir '/d'");
}

// An error_code counts only in the generic or system category; a future error falls back to number
// 0. code has no name for 0 or for negative numbers.
TEST(NodeErrorFormat, TakesTheNumberOnlyFromOperatingSystemErrors) {
  EXPECT_EQ(format(std::make_error_code(std::errc::not_a_directory), "mkdir", "a/b"),
            "ENOTDIR: not a directory, mkdir 'a/b'");
  EXPECT_EQ(format(std::error_code(EEXIST, std::system_category()), "mkdir", "a/b"),
            "EEXIST: file already exists, mkdir 'a/b'");
  EXPECT_EQ(format(std::make_error_code(std::future_errc::broken_promise), "read"),
            "Unknown system error -0: Unknown system error -0, read");
  EXPECT_EQ(code(std::make_error_code(std::errc::is_a_directory)), "EISDIR");
  EXPECT_EQ(code(std::make_error_code(std::future_errc::broken_promise)), std::nullopt);
  EXPECT_EQ(code(0), std::nullopt);
  EXPECT_EQ(code(-2), std::nullopt);
}

// Names that share a number here, and the one name this platform has no number for.
TEST(NodeErrorFormat, MapsNamesThroughThisPlatformsNumbers) {
  EXPECT_EQ(code(EOPNOTSUPP), "ENOTSUP");
  EXPECT_EQ(code(EWOULDBLOCK), "EAGAIN");
  EXPECT_EQ(format(ENOTSUP, "write"), "ENOTSUP: operation not supported on socket, write");
  for (int n = 1; n < 4096; ++n) EXPECT_NE(code(n), "EFTYPE") << n;
}

// libuv in node knows this platform's numbers: every number the table names must carry the same
// name and message there, and the 65 rows must reach 64 numbers (EFTYPE has none here). ENOEXEC
// came to libuv after the version in node 20 and is checked by hand.
TEST(NodeErrorFormat, TableAgreesWithLibuvInNode) {
  // Node's map is keyed by negative numbers, so the script flips the sign to match the positive
  // numbers used here; null is passed as input.
  auto answer = testing::node_eval(R"JS(
    const out = {};
    for (const [errno, [name, message]] of require('util').getSystemErrorMap()) out[-errno] = [name, message];
    return out;
  )JS",
                                   nullptr);
  ASSERT_TRUE(answer.is_object());
  const auto& libuv = answer.as_object();
  int named = 0;
  for (int n = 1; n < 4096; ++n) {
    auto name = code(n);
    if (!name) continue;
    ++named;
    if (*name == "ENOEXEC") {
      EXPECT_EQ(format(n, "spawn"), "ENOEXEC: exec format error, spawn");
      continue;
    }
    const auto* row = libuv.if_contains(std::to_string(n));
    ASSERT_NE(row, nullptr) << *name;
    std::string name_text(row->as_array()[0].as_string());
    std::string message(row->as_array()[1].as_string());
    EXPECT_EQ(*name, name_text);
    EXPECT_EQ(format(n, "open", "/p"), name_text + ": " + message + ", open '/p'");
  }
  // With ENOEXEC included, every named number is counted once.
  EXPECT_EQ(named, 64);
}

// The same failing calls made by node's fs and directly here give the same texts.
TEST(NodeErrorFormat, RealFailuresMatchNodesFsMessages) {
  testing::TempDir dir;
  auto file = dir.write("file.txt", "x").string();
  auto sub = (dir.path() / "sub").string();
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  dir.write("sub/inner", "y");
  auto missing = (dir.path() / "missing").string();
  auto under_file = file + "/x";

  // A call that succeeds gives 0, which would format as an unknown error and fail to match Node's
  // no error answer.
  auto errno_of = [](int result) { return result < 0 ? errno : 0; };
  std::vector<std::string> got;
  // The five calls fail in distinct ways: a missing file, a path under a regular file, making a
  // directory that exists, removing one that still holds inner, and reading from a directory.
  got.push_back(format(errno_of(::open(missing.c_str(), O_RDONLY)), "open", missing));
  got.push_back(format(errno_of(::open(under_file.c_str(), O_RDONLY)), "open", under_file));
  got.push_back(format(errno_of(::mkdir(sub.c_str(), 0777)), "mkdir", sub));
  got.push_back(format(errno_of(::rmdir(sub.c_str())), "rmdir", sub));
  int fd = ::open(sub.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8];
  // read has no path, so its message ends at the call name.
  got.push_back(format(::read(fd, buffer, sizeof buffer) < 0 ? errno : 0, "read"));
  ::close(fd);

  auto answer =
      testing::node_eval(R"JS(
    const fs = require('fs');
    const message = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };
    return [
      message(() => fs.openSync(input.missing)),
      message(() => fs.openSync(input.underFile)),
      message(() => fs.mkdirSync(input.sub)),
      message(() => fs.rmdirSync(input.sub)),
      message(() => fs.readFileSync(input.sub)),
    ];
  )JS",
                         json::object{{"missing", missing}, {"underFile", under_file}, {"sub", sub}});
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], answer.as_array()[i].as_string());
}

// Quote choice: single quotes by default, double when the text holds ' but no ", backticks when it
// holds both but neither a backtick nor ${, and otherwise single quotes with ' escaped.
// Backslashes double, control bytes escape as \x.. or a short form where one exists, valid
// multi-byte characters stay raw, and an invalid byte is replaced.
TEST(NodeErrorQuote, ChoosesQuotesAndEscapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"a'b\"c", "`a'b\"c`"},
      {"a'b\"c`d", "'a\\'b\"c`d'"},
      {"a'b\"${c}", "'a\\'b\"${c}'"},
      {"a\"b", "'a\"b'"},
      {"tab\there", "'tab\\there'"},
      {"\x1B[0m", "'\\x1B[0m'"},
      {std::string("nul\0", 4), "'nul\\x00'"},
      {"\b\f\n\r\x0B\x7F\xC2\x85\xC2\x9F\xC2\xA0", "'\\b\\f\\n\\r\\x0B\\x7F\\x85\\x9F\xC2\xA0'"},
      {"back\\slash", "'back\\\\slash'"},
      {"\xED\x95\x9C\xF0\x9F\x98\x80", "'\xED\x95\x9C\xF0\x9F\x98\x80'"},
      {"bad\xFF", "'bad\xEF\xBF\xBD'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(NodeErrorQuote, AgreesWithUtilInspect) {
  // A fixed seed gives the same random texts on every run.
  testing::RandomText random(11);
  auto pieces = testing::tricky_pieces();
  std::vector<std::string> texts;
  json::array input;
  for (int i = 0; i < 2000; ++i) {
    // The first 1500 texts use 12 pieces and the last 500 use 120.
    texts.push_back(random.text(pieces, i < 1500 ? 12 : 120));
    input.emplace_back(texts.back());
  }
  // Without a line limit inspect never splits the string into lines; that is `received`'s job.
  auto answer = testing::node_eval(
      "return input.map((s) => require('util').inspect(s, {breakLength: Infinity}));", input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(quote(texts[i]), answer.as_array()[i].as_string());
  }
}

TEST(NodeErrorReceived, SplitsLongTextsAtLineFeedsAndCuts) {
  std::string long_text(200, 'x');
  // The cut leaves 128 units, the opening quote plus 127 characters, then ... with no closing
  // quote.
  EXPECT_EQ(received(long_text), "'" + std::string(127, 'x') + "...");
  std::string two_lines = std::string(40, 'a') + "\n" + std::string(39, 'b');
  // Two lines of 40 and 39 characters are long enough to split after the line feed, each part
  // quoted and joined by + and an indented new line.
  EXPECT_EQ(received(two_lines), "'" + std::string(40, 'a') + "\\n' +\n  '" + std::string(39, 'b') + "'");
  // The length that decides the split is counted in UTF-16 code units, as Node counts it: 60
  // characters but 80 units.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(received(wide + "\n" + std::string(39, 'y')),
            "'" + wide + "\\n' +\n  '" + std::string(39, 'y') + "'");
  std::string short_lines = "a\nb";
  // A short text with a line feed stays on one line.
  EXPECT_EQ(received(short_lines), "'a\\nb'");
  // The cut keeps whole characters: Node would cut the 64th emoji in half here.
  std::string emoji;
  // With the opening quote, 63 emoji fill 1 + 126 = 127 units; the 64th would need units 128 and
  // 129, so it is dropped whole.
  for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string want = "'";
  for (int i = 0; i < 63; ++i) want += "\xF0\x9F\x98\x80";
  EXPECT_EQ(received(emoji), want + "...");
  // The path message also names Uint8Array and URL, while the argument message uses the given name
  // and names only a string.
  EXPECT_EQ(
      null_bytes(std::string("a\0b", 3)),
      "The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received 'a\\x00b'");
  EXPECT_EQ(null_bytes_arg("args[4]", std::string("ls\0", 3)),
            "The argument 'args[4]' must be a string without null bytes. Received 'ls\\x00'");
}

// Node's own messages for a path and a spawn argument with a null byte. Where Node's 128-unit cut
// splits a surrogate pair, the half it keeps is dropped here (a text cannot hold half a character).
TEST(NodeErrorReceived, AgreesWithNodesInvalidArgumentMessages) {
  testing::RandomText random(12);
  auto pieces = testing::tricky_pieces();
  std::vector<std::string> texts;
  json::array input;
  for (int i = 0; i < 1500; ++i) {
    std::string text = random.text(pieces, i % 3 == 0 ? 12 : 90);
    // The null byte goes at a random position, the end included, so each text must bring the
    // invalid-argument error from both Node calls.
    text.insert(random.below(text.size() + 1), 1, '\0');
    texts.push_back(text);
    input.emplace_back(texts.back());
  }
  auto answer = testing::node_eval(R"JS(
    const message = (f) => { try { f(); return 'no error'; } catch (e) { return toUnits(e.message); } };
    return input.map((s) => [
      message(() => require('fs').openSync(s)),
      message(() => require('child_process').spawnSync('true', [s])),
    ]);
  )JS",
                                   input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.as_array().size(), texts.size());
  int split = 0, cut = 0, half_kept = 0;
  // Counts which branch each Node message took, and removes a lone high surrogate left just before
  // ... so Node's text can be compared with one that cuts whole characters.
  auto whole_characters = [&](std::u16string units) {
    std::size_t n = units.size();
    if (units.find(u" +\n  ") != std::u16string::npos) ++split;
    if (n >= 3 && units.compare(n - 3, 3, u"...") == 0) ++cut;
    if (n >= 4 && units.compare(n - 3, 3, u"...") == 0 && utf::is_high_surrogate(units[n - 4])) {
      units.erase(n - 4, 1);
      ++half_kept;
    }
    return units;
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto& want = answer.as_array()[i].as_array();
    // Both sides are compared as UTF-16 units, the form in which Node's half-kept characters can
    // be seen.
    EXPECT_EQ(utf::utf8_to_utf16(null_bytes(texts[i])), whole_characters(testing::units_from_json(want[0])));
    EXPECT_EQ(utf::utf8_to_utf16(null_bytes_arg("args[0]", texts[i])),
              whole_characters(testing::units_from_json(want[1])));
  }
  // The generated texts reach every branch.
  EXPECT_GT(split, 100);
  EXPECT_GT(cut, 100);
  EXPECT_GT(half_kept, 0);
}

}  // namespace
}  // namespace skw::node_error
