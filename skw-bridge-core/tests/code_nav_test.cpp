/*
 * Tests code_nav's grep and files operations on temporary trees: request errors, result caps and
 * truncation, per-file match limits, line cutting, which files count as readable, skipped and
 * secret names, links, globs, the walk limit, deadline and stop, and the backtracking limit. The
 * CodeNav fixture turns a JSON object into a BridgeMsg and calls code_nav::run with its temporary
 * directory as the base. Its grep helper runs each request twice, with and without the byte
 * prefilter, and requires equal matches, truncated flags and skipped counts before it returns the
 * prefiltered result. The last test states the same rules as a Node script over Node's fs and
 * RegExp, and checks every case against it under both prefilter settings.
 */
#include "skw-bridge-core/src/code_nav.h"

#include "skw-bridge-core/tests/random_text.h"
#include "tests/support/node_oracle.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <string>

namespace skw {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using Matches = std::vector<std::string>;

// Concatenates n copies; n of 0 gives an empty string. repeat("😀", 501) is 501 code points but
// 1002 UTF-16 units.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class CodeNav : public ::testing::Test {
 protected:
  // The temporary directory, used as the base and as the default target.
  std::string base() const { return dir_.path().string(); }
  // Absolute path of a name relative to the temporary directory.
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  void write(const std::string& rel, std::string_view content) const { dir_.write(rel, content); }

  // An empty target_rel searches the whole base; a nullopt deadline means no time limit; prefilter
  // goes into code_nav::Options.
  tl::expected<CodeNavResult, std::string> run(
      json::object request, const std::string& target_rel = "",
      std::optional<code_nav::Clock::time_point> deadline = std::nullopt, const StopTest& stop = {},
      bool prefilter = true) const {
    BridgeMsg msg = BridgeMsg::from_json(request);
    std::string target = target_rel.empty() ? base() : at(target_rel);
    return code_nav::run(base(), target, msg, deadline, stop, code_nav::Options{prefilter});
  }

  // Runs a grep with and without the byte prefilter; both must agree.
  CodeNavResult::Grep grep(json::object request, const std::string& target_rel = "") const {
    // Forces the op, so callers give only the pattern and options.
    request["op"] = "grep";
    auto with = run(request, target_rel);
    auto without = run(request, target_rel, std::nullopt, {}, false);
    EXPECT_TRUE(with.has_value()) << with.error();
    EXPECT_TRUE(without.has_value()) << without.error();
    // On an error the EXPECT failure is already recorded; an empty Grep lets the calling test go
    // on.
    if (!with || !without) return {};
    auto a = std::get<CodeNavResult::Grep>(with->value);
    auto b = std::get<CodeNavResult::Grep>(without->value);
    EXPECT_EQ(a.matches, b.matches);
    EXPECT_EQ(a.truncated, b.truncated);
    EXPECT_EQ(a.skipped, b.skipped);
    return a;
  }

  // Lists the tree or target with op "files"; returns an empty result on error.
  CodeNavResult::Files files(const std::string& target_rel = "") const {
    auto out = run(json::object{{"op", "files"}}, target_rel);
    EXPECT_TRUE(out.has_value()) << out.error();
    if (!out) return {};
    return std::get<CodeNavResult::Files>(out->value);
  }

  testing::TempDir dir_;
};

// The op is compared case-sensitively, and a missing op is reported as "undefined". A pattern of
// only whitespace, including U+3000 and newlines, counts as missing. Six hundred spaces give the
// missing-pattern error, not the length error, so the blank check comes first.
TEST_F(CodeNav, RequestErrors) {
  write("a.txt", "a\n");
  struct Case {
    const char* name;
    json::object request;
    std::string error;
  };
  const Case cases[] = {
      {"no op", {{"pattern", "a"}}, "지원하지 않는 code_nav op: undefined"},
      {"unknown op", {{"op", "find"}, {"pattern", "a"}}, "지원하지 않는 code_nav op: find"},
      {"op case", {{"op", "GREP"}, {"pattern", "a"}}, "지원하지 않는 code_nav op: GREP"},
      {"no pattern", {{"op", "grep"}}, "pattern 이 필요합니다"},
      {"blank pattern", {{"op", "grep"}, {"pattern", " \t\xE3\x80\x80\n"}}, "pattern 이 필요합니다"},
      {"501 characters",
       {{"op", "grep"}, {"pattern", repeat("a", 501)}},
       "pattern 이 너무 깁니다 (500자 이하)"},
      {"501 supplementary characters",
       {{"op", "grep"}, {"pattern", repeat("😀", 501)}},
       "pattern 이 너무 깁니다 (500자 이하)"},
      {"blank check before length", {{"op", "grep"}, {"pattern", repeat(" ", 600)}}, "pattern 이 필요합니다"},
      {"syntax", {{"op", "grep"}, {"pattern", "*a"}}, "정규식이 올바르지 않습니다: Nothing to repeat"},
      {"astral range",
       {{"op", "grep"}, {"pattern", "[😀-😎]"}},
       "정규식이 올바르지 않습니다: 보충 문자는 문자 클래스 범위의 끝점으로 쓸 수 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run(c.request);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
  }
  // 500 characters (250 of them two units long) are accepted.
  EXPECT_TRUE(run({{"op", "grep"}, {"pattern", repeat("a", 500)}}).has_value());
  // 250 emoji and 250 "a" are 500 code points but 750 UTF-16 units, and they are accepted, so the
  // 500 limit counts code points.
  EXPECT_TRUE(run({{"op", "grep"}, {"pattern", repeat("😀", 250) + repeat("a", 250)}}).has_value());
}

// The limit rounds up and is capped at 400: 0.5 gives 1, 2.1 gives 3, 1000 and 1e300 give 400.
// Negative, infinite and NaN values fall back to 400, the same formula the Node oracle uses.
TEST(CodeNavLimit, MaxResults) {
  EXPECT_EQ(code_nav::grep_limit(std::nullopt), 400u);
  EXPECT_EQ(code_nav::grep_limit(0.5), 1u);
  EXPECT_EQ(code_nav::grep_limit(2.1), 3u);
  EXPECT_EQ(code_nav::grep_limit(7), 7u);
  EXPECT_EQ(code_nav::grep_limit(400), 400u);
  EXPECT_EQ(code_nav::grep_limit(1000), 400u);
  EXPECT_EQ(code_nav::grep_limit(-3), 400u);
  EXPECT_EQ(code_nav::grep_limit(1e300), 400u);
  EXPECT_EQ(code_nav::grep_limit(std::numeric_limits<double>::infinity()), 400u);
  EXPECT_EQ(code_nav::grep_limit(std::numeric_limits<double>::quiet_NaN()), 400u);
}

// truncated is set only when a further line or file would still be looked at once the limit is
// reached.
TEST_F(CodeNav, ResultCapsAndTruncation) {
  write("a.txt", "m1\nm2\nm3\n");
  write("b.txt", "m4\nx");
  write("c.txt", "m5");
  struct Case {
    json::object request;
    Matches matches;
    bool truncated;
  };
  const Case cases[] = {
      {{{"pattern", "m"}}, {"a.txt:1:m1", "a.txt:2:m2", "a.txt:3:m3", "b.txt:1:m4", "c.txt:1:m5"}, false},
      {{{"pattern", "m"}, {"maxResults", 0.5}}, {"a.txt:1:m1"}, true},
      {{{"pattern", "m"}, {"maxResults", 4}}, {"a.txt:1:m1", "a.txt:2:m2", "a.txt:3:m3", "b.txt:1:m4"}, true},
      // The last match is on the last line of the last file: nothing was left out.
      {{{"pattern", "m[45]"}, {"maxResults", 2}}, {"b.txt:1:m4", "c.txt:1:m5"}, false},
      {{{"pattern", "m"}, {"maxResults", -3}},
       {"a.txt:1:m1", "a.txt:2:m2", "a.txt:3:m3", "b.txt:1:m4", "c.txt:1:m5"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.request));
    auto out = grep(c.request);
    EXPECT_EQ(out.matches, c.matches);
    EXPECT_EQ(out.truncated, c.truncated);
  }
}

// many.txt gives only its first 20 matches, yet z.txt is still searched: 21 in all, with truncated
// set because many.txt had lines left.
TEST_F(CodeNav, TwentyMatchesPerFile) {
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "hit " + std::to_string(i) + "\n";
  write("many.txt", lines);
  write("z.txt", "hit z");
  auto out = grep({{"pattern", "hit"}});
  ASSERT_EQ(out.matches.size(), 21u);
  EXPECT_EQ(out.matches[0], "many.txt:1:hit 1");
  EXPECT_EQ(out.matches[19], "many.txt:20:hit 20");
  EXPECT_EQ(out.matches[20], "z.txt:1:hit z");
  EXPECT_TRUE(out.truncated);

  // Lines are split at LF. Twenty "hit\n" leave a 21st, empty line after the last match, which is
  // enough to set truncated even though it cannot match.
  struct Case {
    const char* name;
    std::string content;
    bool truncated;
  };
  const Case cases[] = {
      {"20 lines, no final line feed", repeat("hit\n", 19) + "hit", false},
      {"20 lines and the empty line after the final line feed", repeat("hit\n", 20), true},
      {"20 matches then other lines", repeat("hit\n", 20) + "miss", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so only f.txt is searched; code_nav::run is called
    // directly with the default stop and options.
    testing::TempDir dir;
    dir.write("f.txt", c.content);
    auto res =
        code_nav::run(dir.path().string(), dir.path().string(),
                      BridgeMsg::from_json(json::object{{"op", "grep"}, {"pattern", "hit"}}), std::nullopt);
    ASSERT_TRUE(res.has_value());
    const auto& g = std::get<CodeNavResult::Grep>(res->value);
    EXPECT_EQ(g.matches.size(), 20u);
    EXPECT_EQ(g.truncated, c.truncated);
  }
}

// The CR stays on the line for matching ("a$" misses "a\r") but is dropped from the displayed
// text, including the final "last\r" that has no line feed.
TEST_F(CodeNav, LinesCarriageReturnsAndCuts) {
  write("crlf.txt", "a\r\nb\r\nlast\r");
  write("lf.txt", "x\n");
  // Display cut: a line of up to 300 code points is shown whole; a longer one keeps whole code
  // points while they fit in 300 UTF-16 units and then gets "…". So 200 emoji (400 units) are
  // shown whole, 301 emoji become 150 plus "…", and "a" plus 300 emoji become "a", 149 emoji and
  // "…".
  write("long.txt", repeat("x", 400) + "\n" + repeat("😀", 200) + "\n" + repeat("😀", 301) + "\n" +
                        repeat("é", 300) + "\n" + "a" + repeat("😀", 300) + "\n" + repeat("y", 300) + "\r\n" +
                        repeat("z", 301) + "\r");
  struct Case {
    const char* pattern;
    Matches matches;
  };
  const Case cases[] = {
      {"a$", {}},
      {"a\\r$", {"crlf.txt:1:a"}},
      {"^last\\r$", {"crlf.txt:3:last"}},
      {"^$", {"lf.txt:2:"}},
      {"^x+$", {"lf.txt:1:x", "long.txt:1:" + repeat("x", 300) + "…"}},
      {"^(?:😀)+$", {"long.txt:2:" + repeat("😀", 200), "long.txt:3:" + repeat("😀", 150) + "…"}},
      {"^é+$", {"long.txt:4:" + repeat("é", 300)}},
      {"^a😀", {"long.txt:5:a" + repeat("😀", 149) + "…"}},
      {"^y", {"long.txt:6:" + repeat("y", 300)}},
      {"^z", {"long.txt:7:" + repeat("z", 300) + "…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(grep({{"pattern", c.pattern}}).matches, c.matches);
  }
}

// binary.dat has a NUL in its first 8192 bytes and is not searched. late_nul.txt has its NUL at
// offset 8192, just past that window, so it is read. big.txt is exactly 524288 bytes and is read;
// too_big.txt is one byte over and is not.
TEST_F(CodeNav, ReadableFiles) {
  write("binary.dat", std::string("hit\0", 4) + "hit");
  write("late_nul.txt", repeat("h", 8192) + std::string("\0hit", 4));
  write("big.txt", "hit\n" + repeat("x", 524288 - 4));
  write("too_big.txt", "hit\n" + repeat("x", 524288 - 3));
  // Invalid bytes are read as U+FFFD: the lone 0xFF and the truncated E2 82 sequence each become
  // one replacement character, so "a.b" matches.
  write("bad_utf8.txt",
        "a\xFF"
        "b\n\xE2\x82hit");
  EXPECT_EQ(grep({{"pattern", "hit"}}).matches, (Matches{"bad_utf8.txt:2:\xEF\xBF\xBDhit", "big.txt:1:hit",
                                                         "late_nul.txt:1:" + repeat("h", 300) + "…"}));
  EXPECT_EQ(grep({{"pattern",
                   "a\xEF\xBF\xBD"
                   "b"}})
                .matches,
            (Matches{"bad_utf8.txt:1:a\xEF\xBF\xBD"
                     "b"}));
  EXPECT_EQ(grep({{"pattern", "a.b"}}).matches, (Matches{"bad_utf8.txt:1:a\xEF\xBF\xBD"
                                                         "b"}));

  // Written after the greps, so only the listing below sees them.
  write("empty.txt", "");
  write("two.txt", "a\nb");
  write("two_lf.txt", "a\nb\n");
  write("lf_only.txt", "\n");
  auto listed = files();
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& f : listed.files) got.emplace_back(f.path, f.lines);
  // Line counts: unreadable files and an empty file have 0. A final line feed adds no line, so
  // "a\nb" and "a\nb\n" both have 2 and "\n" has 1. This differs from grep's split, which yields a
  // trailing empty line.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"bad_utf8.txt", 2},
                                                                     {"big.txt", 2},
                                                                     {"binary.dat", 0},
                                                                     {"empty.txt", 0},
                                                                     {"late_nul.txt", 1},
                                                                     {"lf_only.txt", 1},
                                                                     {"too_big.txt", 0},
                                                                     {"two.txt", 2},
                                                                     {"two_lf.txt", 2}}));
  EXPECT_FALSE(listed.truncated);
}

// Skipped directory names drop out without being counted, and only by exact, case-sensitive name:
// src/Build is searched. The file "src/build" is dropped too. Secret names are counted in skipped
// and matched regardless of case: .env.local, ID_RSA and the credentials directory make 3.
TEST_F(CodeNav, SkippedAndSecretNames) {
  for (const char* skipped : {".git", "dist", "venv", "build", ".next", ".venv", "coverage", ".skarrow",
                              "__pycache__", "node_modules"}) {
    write(std::string(skipped) + "/hit.txt", "hit");
  }
  write("src/build", "hit");  // a file with a skipped name
  write("src/Build/hit.txt", "hit");
  write("src/.env.local", "hit");
  write("ID_RSA", "hit");
  write("credentials/inner.txt", "hit");
  write("src/app.ts", "hit");
  auto out = grep({{"pattern", "hit"}});
  EXPECT_EQ(out.matches, (Matches{"src/Build/hit.txt:1:hit", "src/app.ts:1:hit"}));
  EXPECT_EQ(out.skipped, 3u);
  EXPECT_FALSE(out.truncated);
  auto listed = files();
  ASSERT_EQ(listed.files.size(), 2u);
  EXPECT_EQ(listed.skipped, 3u);
  EXPECT_EQ(
      json::serialize(CodeNavResult{listed}.to_json()),
      R"({"files":[{"lines":1,"path":"src/Build/hit.txt"},{"lines":1,"path":"src/app.ts"}],"skipped":3,"truncated":false})");

  // A target that is itself a secret file, directly or through a link.
  fs::create_symlink(at("ID_RSA"), at("innocent.txt"));
  // innocent.txt's own name is not secret, but it links to ID_RSA, and it is still refused with
  // skipped 1, so the target behind the link is checked.
  for (const char* target : {"ID_RSA", "innocent.txt", "src/.env.local"}) {
    SCOPED_TRACE(target);
    auto single = grep({{"pattern", "hit"}}, target);
    EXPECT_TRUE(single.matches.empty());
    EXPECT_EQ(single.skipped, 1u);
    EXPECT_EQ(json::serialize(CodeNavResult{single}.to_json()),
              R"({"matches":[],"skipped":1,"truncated":false})");
  }
  // A target that is a plain file is searched alone; a missing one gives nothing.
  EXPECT_EQ(grep({{"pattern", "hit"}}, "src/app.ts").matches, (Matches{"src/app.ts:1:hit"}));
  // A missing target gives an empty result, not an error.
  auto missing = grep({{"pattern", "hit"}}, "nope");
  EXPECT_TRUE(missing.matches.empty());
  EXPECT_FALSE(missing.truncated);
  EXPECT_EQ(missing.skipped, 0u);
}

TEST_F(CodeNav, LinksInsideTheTreeAreNotFollowed) {
  testing::TempDir outside;
  outside.write("far.txt", "hit");
  write("real/near.txt", "hit");
  fs::create_directory_symlink(outside.path(), at("to_outside"));
  fs::create_directory_symlink(at("real"), at("to_real"));
  fs::create_symlink(at("real/near.txt"), at("link.txt"));
  // to_outside, to_real and link.txt are all ignored while walking, so near.txt appears once.
  EXPECT_EQ(grep({{"pattern", "hit"}}).matches, (Matches{"real/near.txt:1:hit"}));
  // A target that is a link to a directory is walked through the link.
  EXPECT_EQ(grep({{"pattern", "hit"}}, "to_real").matches, (Matches{"to_real/near.txt:1:hit"}));
}

TEST_F(CodeNav, Globs) {
  for (const char* rel : {"a.ts", "src/b.ts", "src/x/c.ts", "src/d.js", "e.tsx"}) write(rel, "hit");
  struct Case {
    const char* glob;
    Matches matches;
  };
  const Case cases[] = {
      {"*.ts", {"a.ts:1:hit", "src/b.ts:1:hit", "src/x/c.ts:1:hit"}},
      {"src/*.ts", {"src/b.ts:1:hit"}},
      {"**/*.ts", {"a.ts:1:hit", "src/b.ts:1:hit", "src/x/c.ts:1:hit"}},
      {"src/**", {"src/b.ts:1:hit", "src/d.js:1:hit", "src/x/c.ts:1:hit"}},
      {"*.TS", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(grep({{"pattern", "hit"}, {"glob", c.glob}}).matches, c.matches);
  }
}

// Seven directories hold 4001 files in total; the walk stops at 4000.
TEST_F(CodeNav, WalkLimit) {
  for (int i = 0; i < 4001; ++i) write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "");
  auto listed = files();
  EXPECT_EQ(listed.files.size(), 4000u);
  EXPECT_TRUE(listed.truncated);
  // The directories are taken last pushed first, so "d6" is walked first and "d0" loses a file.
  fs::remove(at("d0/f0.txt"));
  // d0 holds the files whose number is a multiple of 7. After f0 is removed, 4000 files remain and
  // all fit. The front is "d0/f1001.txt" because names sort byte-wise, not numerically.
  Walk walk = walk_files(base(), base(), {});
  EXPECT_EQ(walk.files.size(), 4000u);
  EXPECT_TRUE(walk.truncated);  // the limit is reached, whether or not more files exist
  EXPECT_EQ(walk.files.front(), "d0/f1001.txt");
  // 3999 files stay under the limit, so truncated is false.
  fs::remove(at("d0/f7.txt"));
  walk = walk_files(base(), base(), {});
  EXPECT_EQ(walk.files.size(), 3999u);
  EXPECT_FALSE(walk.truncated);
}

// A deadline already in the past gives an empty, truncated result for both ops, not an error.
TEST_F(CodeNav, DeadlineAndStop) {
  write("a.txt", repeat("hit\n", 10));
  write("b.txt", "hit");
  const auto past = code_nav::Clock::now() - std::chrono::seconds(1);
  for (const char* op : {"grep", "files"}) {
    SCOPED_TRACE(op);
    auto out = run({{"op", op}, {"pattern", "hit"}}, "", past);
    ASSERT_TRUE(out.has_value());
    // No "skipped" key appears in this output, where the tree holds no secret names.
    EXPECT_EQ(json::serialize(out->to_json()), std::string(op) == "grep"
                                                   ? R"({"matches":[],"truncated":true})"
                                                   : R"({"files":[],"truncated":true})");
  }
  const auto future = code_nav::Clock::now() + std::chrono::hours(1);
  auto full = run({{"op", "grep"}, {"pattern", "hit"}}, "", future);
  ASSERT_TRUE(full.has_value());
  // 10 matches in a.txt and 1 in b.txt.
  EXPECT_EQ(std::get<CodeNavResult::Grep>(full->value).matches.size(), 11u);

  // A stop that turns true part way: what was found is kept and the result is marked.
  for (bool prefilter : {true, false}) {
    SCOPED_TRACE(prefilter);
    int calls = 0;
    // The stop turns true on its seventh call.
    StopTest stop = [&calls] { return ++calls > 6; };
    auto part = run({{"op", "grep"}, {"pattern", "hit"}}, "", std::nullopt, stop, prefilter);
    ASSERT_TRUE(part.has_value());
    const auto& g = std::get<CodeNavResult::Grep>(part->value);
    EXPECT_TRUE(g.truncated);
    EXPECT_FALSE(g.matches.empty());
    EXPECT_LT(g.matches.size(), 11u);
    EXPECT_EQ(g.matches.front(), "a.txt:1:hit");
  }
}

// The whole request fails with the backtracking error under either prefilter setting, not only
// deep.txt's line.
TEST_F(CodeNav, BacktrackingTooDeep) {
  write("a.txt", "ok\n");
  write("deep.txt", repeat("a", 400000) + "cx\n");
  for (bool prefilter : {true, false}) {
    SCOPED_TRACE(prefilter);
    auto out = run({{"op", "grep"}, {"pattern", "((a)|(b))*c$"}}, "", std::nullopt, {}, prefilter);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(),
              "정규식 판정이 너무 깊어 중단했습니다 (역추적 한도 초과) — 패턴을 단순하게 바꾸세요");
  }
}

// The same rules written as a script over Node's own file system calls and RegExp, line by line.
constexpr std::string_view kOracleGrep = R"JS(
const fs = require('fs');
const SKIP = new Set(['.git', 'dist', 'venv', 'build', '.next', '.venv', 'coverage', '.skarrow',
                      '__pycache__', 'node_modules']);
const SECRET = ['.env', '.env.*', '*.pem', '*.key', '*.p12', '*.pfx', '*.jks', '*.keystore', 'id_rsa',
  'id_rsa.*', 'id_ed25519', 'id_ed25519.*', '.npmrc', '.netrc', '.pgpass', '.htpasswd', 'credentials',
  'credentials.*', 'service-account*.json', '*.kdbx'].map((g) => new RegExp('^' + g.split('').map(
    (c) => c === '*' ? '[^/]*' : c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('') + '$', 'i'));
const secret = (name) => SECRET.some((r) => r.test(name));
function walk(base) {
  const files = []; let skipped = 0; const stack = [''];
  while (stack.length) {
    const rel = stack.pop();
    const names = fs.readdirSync(rel ? base + '/' + rel : base, { withFileTypes: true })
      .sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
    for (const e of names) {
      if (e.isSymbolicLink() || SKIP.has(e.name)) continue;
      if (secret(e.name)) { skipped++; continue; }
      const p = rel ? rel + '/' + e.name : e.name;
      if (e.isDirectory()) stack.push(p); else if (e.isFile()) files.push(p);
    }
  }
  files.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return { files, skipped };
}
function readText(p) {
  const b = fs.readFileSync(p);
  if (b.length > 524288 || b.subarray(0, 8192).includes(0)) return null;
  return b.toString('utf8');
}
function cut(text) {
  const chars = [...text];
  if (chars.length <= 300) return text;
  let out = '';
  for (const c of chars) { if (out.length + c.length > 300) break; out += c; }
  return out + '…';
}
const w = walk(input.base);
const texts = w.files.map((f) => readText(input.base + '/' + f));
return input.cases.map((c) => {
  const re = new RegExp(c.pattern, c.ignoreCase ? 'i' : '');
  const limit = c.maxResults > 0 && isFinite(c.maxResults) ? Math.min(Math.ceil(c.maxResults), 400) : 400;
  const matches = []; let truncated = false;
  outer: for (let k = 0; k < w.files.length; k++) {
    if (matches.length >= limit) { truncated = true; break; }
    if (texts[k] === null) continue;
    const lines = texts[k].split('\n'); let n = 0;
    for (let i = 0; i < lines.length; i++) {
      if (matches.length >= limit) { truncated = true; continue outer; }
      if (!re.test(lines[i])) continue;
      matches.push(w.files[k] + ':' + (i + 1) + ':' + cut(lines[i].replace(/\r$/, '')));
      if (++n === 20) { if (i + 1 < lines.length) truncated = true; continue outer; }
    }
  }
  return { matches, truncated, skipped: w.skipped };
});
)JS";

// A tree of a few hundred source-like files: ASCII and non-ASCII text, CRLF files, long lines,
// binary and oversized files, invalid UTF-8, secret and skipped names.
void generate_tree(const testing::TempDir& dir, std::uint32_t seed) {
  // Seeded, so the same tree is built on every run.
  testing::RandomText rnd(seed);
  const std::vector<std::string> words = {
      "return", "const", "value", "foo", "Foo", "FOO", "bar",  "baz", "int",  "x",     "y",
      "z",      "123",   "4567",  "_id", "é",   "É",   "한글", "😀",   "\t",   " ",     " ",
      " ",      "(",     ")",     "{",   "}",   ";",   "=",    "//",  "TODO", "fixme", "\xFF"};
  const std::vector<std::string> dirs = {
      "", "src/", "src/core/", "lib/", "docs/", "node_modules/pkg/", "tests/unit/", "é/"};
  for (int i = 0; i < 300; ++i) {
    std::string content;
    const std::size_t lines = rnd.below(40);
    const bool crlf = rnd.below(5) == 0;
    for (std::size_t l = 0; l < lines; ++l) {
      // About one line in twenty is 400 words long, to exercise the display cut.
      content += rnd.text(words, rnd.below(20) == 0 ? 400 : 12);
      content += crlf ? "\r\n" : "\n";
    }
    // About one file in three ends without a line feed.
    if (rnd.below(3) == 0) content += rnd.text(words, 6);  // no final line feed
    // About one file in forty gets a NUL in its middle; grep skips it only when that byte falls
    // within the first 8192 bytes.
    if (rnd.below(40) == 0) content[content.size() / 2] = '\0';
    // The node_modules/pkg/ files must not appear, and "é/" gives non-ASCII paths to sort.
    std::string name = dirs[rnd.below(dirs.size())] + "f" + std::to_string(i) + (i % 3 == 0 ? ".ts" : ".txt");
    dir.write(name, content);
  }
  // A secret name, so skipped is 1 in every case.
  dir.write(".env", "foo=1");
  // 70000 × 8 = 560000 bytes, over 524288, so it is never searched.
  dir.write("src/big.ts", repeat("foo bar\n", 70000));
}

TEST(CodeNavOracle, GrepMatchesNodeOnGeneratedTree) {
  testing::TempDir dir;
  generate_tree(dir, 20240611);
  json::array cases;
  // The default of 1000 is capped to 400.
  auto add = [&cases](const char* pattern, bool icase, double max_results = 1000) {
    cases.push_back(json::object{{"pattern", pattern}, {"ignoreCase", icase}, {"maxResults", max_results}});
  };
  add("foo", false);
  add("foo", true);
  add("FOO\\(", true);
  add("return|fixme", false);
  add("TODO|fixme", true);
  add("[0-9]{3}", false);
  add("\\b_id\\b", false);
  add("^\\s*$", false);
  add("é", true);
  add("한글\\s", false);
  add("😀", false);
  add("x\\r$", false);
  add("[xyz]{2}", true);
  // A limit of 25, reached early, exercises truncation.
  add(".\\)", false, 25);
  // 7.5 rounds up to a limit of 8.
  add("(?:baz|bar)\\s+\\w", false, 7.5);
  // Matches the U+FFFD that invalid bytes such as "\xFF" turn into.
  add("\xEF\xBF\xBD", false);
  add("^(?!.*foo).{30,}", false);
  auto expected =
      testing::node_eval(kOracleGrep, json::object{{"base", dir.path().string()}, {"cases", cases}});
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.as_array().size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    json::object request = cases[k].as_object();
    request["op"] = "grep";
    SCOPED_TRACE(json::serialize(request));
    const auto& want = expected.as_array()[k].as_object();
    // Both prefilter settings must equal the Node answer, not merely each other.
    for (bool prefilter : {true, false}) {
      SCOPED_TRACE(prefilter);
      auto out = code_nav::run(dir.path().string(), dir.path().string(), BridgeMsg::from_json(request),
                               std::nullopt, {}, code_nav::Options{prefilter});
      ASSERT_TRUE(out.has_value()) << out.error();
      const auto& got = std::get<CodeNavResult::Grep>(out->value);
      Matches want_matches;
      for (const auto& m : want.at("matches").as_array()) want_matches.emplace_back(m.as_string());
      EXPECT_EQ(got.matches, want_matches);
      EXPECT_EQ(got.truncated, want.at("truncated").as_bool());
      EXPECT_EQ(got.skipped, want.at("skipped").to_number<std::uint64_t>());
    }
  }
}

}  // namespace
}  // namespace skw
