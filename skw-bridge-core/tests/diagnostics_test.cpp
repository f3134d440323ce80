/*
 * Tests the diagnostics collector. It covers the parsers that turn TypeScript compiler and
 * py_compile output into Diagnostic records, the cap on how many are kept, and the plan that
 * groups requested files into TypeScript projects and Python files. It also covers the check for
 * node_modules links a read sandbox would hide, and collect_with, which runs the tools through an
 * FsGate on a blocking pool. CollectTest builds a temporary folder with shell-script compilers and
 * interpreters that append their working directory and arguments to runs.log, so tests can check
 * how often and in what order each tool ran. Paths in every result are relative to the base
 * folder.
 */
#include "skw-bridge-core/src/diagnostics.h"

#include "skw-bridge-core/tests/proc_test_support.h"
#include "skw-platform/src/blocking_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace skw::diagnostics {
namespace {

namespace fs = std::filesystem;
using skw::testing::read_text;
using skw::testing::TempDir;
using skw::testing::write_script;

// The exact error collect_with returns when the tool sandbox profile is Missing and Python files
// are requested; compared byte for byte.
const std::string kSandboxRefusal =
    "exec 샌드박스 프로파일을 준비하지 못해 실행을 거부했습니다(폴더 재연결 필요). 비격리 실행이 필요하면 "
    "SKW_BRIDGE_SANDBOX=0 으로 실행하세요.";

// Arguments come in a different order from Diagnostic's fields, which put severity and source
// before line and column.
Diagnostic tsc_diag(std::string path, std::string message, std::string code, std::uint32_t line,
                    std::uint32_t column, std::string severity = "error") {
  return Diagnostic{std::move(path), std::move(message), std::move(code), std::move(severity), "tsc", line,
                    column};
}

// py_compile diagnostics carry no code, and column is fixed at 1, as parse_py_compile yields in
// the cases below.
Diagnostic py_diag(std::string path, std::string message, std::uint32_t line) {
  return Diagnostic{std::move(path), std::move(message), std::nullopt, "error", "py_compile", line, 1};
}

std::string json_of(const boost::json::array& list) { return boost::json::serialize(list); }

// Keys come out sorted by name, and an absent code leaves out the "code" key entirely rather than
// writing null.
TEST(Diagnostic, ToJsonOrdersMembersByNameAndOmitsAnAbsentCode) {
  EXPECT_EQ(boost::json::serialize(tsc_diag("app/a.ts", "Type 'x'.", "TS2322", 3, 7).to_json()),
            R"({"code":"TS2322","col":7,"line":3,"message":"Type 'x'.","path":"app/a.ts","severity":"error",)"
            R"("source":"tsc"})");
  EXPECT_EQ(boost::json::serialize(py_diag("b.py", "SyntaxError: invalid syntax", 2).to_json()),
            R"({"col":1,"line":2,"message":"SyntaxError: invalid syntax","path":"b.py","severity":"error",)"
            R"("source":"py_compile"})");
}

// parse_tsc takes the output, the base and the project folder the compiler ran in. It resolves
// file names against the project folder and reports them relative to the base: "src/a.ts" run in
// /p/app becomes "app/src/a.ts", and "../../q.ts" from /p/app is /q.ts, which is "../q.ts" from
// /p.
TEST(ParseTsc, ReadsCompilerLinesRelativeToTheBase) {
  // The emoji takes two UTF-16 units, making 301 with the 299 letters, so a cut at 300 would split
  // the pair. The whole pair is dropped instead, and "tail" with it.
  const std::string long_message = std::string(299, 'm') + "\xF0\x9F\x98\x80" + "tail";
  struct Case {
    const char* name;
    std::string output;
    std::vector<Diagnostic> expected;
  };
  // 4294967296 is one past the largest 32-bit value, so that line yields nothing rather than
  // wrapping. Lines with no file position, a lower-case code or a severity other than error or
  // warning are skipped.
  const std::vector<Case> cases = {
      {"project-relative file",
       "src/a.ts(3,7): error TS2322: Type 'number' is not assignable to type 'string'.\n",
       {tsc_diag("app/src/a.ts", "Type 'number' is not assignable to type 'string'.", "TS2322", 3, 7)}},
      {"warning, absolute file outside the project, surrounding white space",
       "  /p/lib/x.ts(10,2):  warning   TS6133: 'y' is declared but its value is never read.\r\n",
       {tsc_diag("lib/x.ts", "'y' is declared but its value is never read.", "TS6133", 10, 2, "warning")}},
      {"parenthesised file name, message with a colon",
       "src/a (1).ts(1,1): error TS1005: ';' expected: here",
       {tsc_diag("app/src/a (1).ts", "';' expected: here", "TS1005", 1, 1)}},
      {"file above the base",
       "../../q.ts(2,4): error TS2304: Cannot find name 'z'.",
       {tsc_diag("../q.ts", "Cannot find name 'z'.", "TS2304", 2, 4)}},
      {"message cut to 300 UTF-16 units without splitting a pair",
       "src/a.ts(1,1): error TS2322: " + long_message,
       {tsc_diag("app/src/a.ts", std::string(299, 'm'), "TS2322", 1, 1)}},
      {"line number beyond 32 bits", "src/a.ts(4294967296,1): error TS2322: big", {}},
      {"largest line number",
       "src/a.ts(4294967295,1): error TS2322: big",
       {tsc_diag("app/src/a.ts", "big", "TS2322", 4294967295u, 1)}},
      {"other compiler lines are ignored",
       "Version 5.6.3\nerror TS5058: The specified path does not exist: 'x'.\nsrc/a.ts(1,1): error ts2322: "
       "lower\n"
       "src/a.ts(1,1): info TS1: no\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_tsc(c.output, "/p", "/p/app"), c.expected);
  }
}

// Decides whether a py_compile run said nothing about the file. A line starting "Fatal Python
// error" marks the run unchecked even after success. A failed run is unchecked when it left no
// text or only an "[Errno" message; any other failure text is a diagnostic for the file.
TEST(PyUnchecked, CountsOnlyRunsThatLeftAMessage) {
  struct Case {
    const char* output;
    bool success;
    bool unchecked;
  };
  const Case cases[] = {
      {"\n", true, false},
      {"\n", false, true},
      {"\nSyntaxError: invalid syntax", false, false},
      {"\n[Errno 2] No such file or directory: 'x.py'", false, true},
      {"\nsome error happened", false, false},
      {"\nFatal Python error: init_fs_encoding\nSyntaxError: x", false, true},
      {"\nFatal Python error: x", true, true},
      {"\n  Fatal Python error: indented", false, false},  // not at a line start: a message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(py_unchecked(c.output, c.success), c.unchecked);
  }
}

// parse_py_compile(output, base, file) takes the last non-blank line, trimmed, as the message and
// the first "line " followed by digits as the line number, with file made relative to base. With
// no usable number, either none or one too large, the line is 1. "Error: " is 7 units, so 293 'x'
// bring the message to 300. Output of only white space yields nothing.
TEST(ParsePyCompile, TakesTheLastLineAndTheFirstLineNumber) {
  const std::string syntax_error =
      "\n  File \"/p/pkg/bad.py\", line 2\n    def f(:\n          ^\nSyntaxError: invalid syntax\n";
  struct Case {
    const char* name;
    std::string output;
    std::vector<Diagnostic> expected;
  };
  const std::vector<Case> cases = {
      {"syntax error", syntax_error, {py_diag("pkg/bad.py", "SyntaxError: invalid syntax", 2)}},
      {"first line number wins",
       "\nSorry: IndentationError: expected an indented block after function definition on line 1 (bad.py, "
       "line "
       "2)",
       {py_diag(
           "pkg/bad.py",
           "Sorry: IndentationError: expected an indented block after function definition on line 1 (bad.py, "
           "line 2)",
           1)}},
      {"\"line \" without digits is passed over",
       "\nline x then line 12\nError: e",
       {py_diag("pkg/bad.py", "Error: e", 12)}},
      {"no line number", "\nSomeError: broken   \n\n", {py_diag("pkg/bad.py", "SomeError: broken", 1)}},
      {"line number too large", "\nline 99999999999\nError", {py_diag("pkg/bad.py", "Error", 1)}},
      {"message cut to 300 UTF-16 units",
       "\nError: " + std::string(400, 'x'),
       {py_diag("pkg/bad.py", "Error: " + std::string(293, 'x'), 1)}},
      {"nothing but white space", "\n \t\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_py_compile(c.output, "/p", "/p/pkg/bad.py"), c.expected);
  }
}

// cap walks the list in order, keeping at most 20 per path and 60 in all, and sets dropped when
// anything is left out. Here a and b keep 20 each (40), c adds all 15 (55), and d only its first 5
// (60). a's late entry is skipped while later paths still fill.
TEST(Cap, KeepsTwentyPerPathAndSixtyInAll) {
  std::vector<Diagnostic> list;
  for (const char* path : {"a", "b"}) {
    for (std::uint32_t i = 1; i <= 25; ++i) list.push_back(tsc_diag(path, "m", "TS1", i, 1));
  }
  list.push_back(tsc_diag("a", "late", "TS1", 99, 1));  // a already has 20: dropped, the walk goes on
  for (const char* path : {"c", "d"}) {
    for (std::uint32_t i = 1; i <= 15; ++i) list.push_back(tsc_diag(path, "m", "TS1", i, 1));
  }
  Capped capped = cap(list);
  EXPECT_TRUE(capped.dropped);
  ASSERT_EQ(capped.kept.size(), 60u);
  std::map<std::string, int> per_path;
  for (const auto& d : capped.kept) ++per_path[d.path];
  EXPECT_EQ(per_path, (std::map<std::string, int>{{"a", 20}, {"b", 20}, {"c", 15}, {"d", 5}}));
  // Indexes 19 and 20 show that kept order follows input order: a's twentieth entry is followed
  // directly by b's first.
  EXPECT_EQ(capped.kept[19], tsc_diag("a", "m", "TS1", 20, 1));
  EXPECT_EQ(capped.kept[20], tsc_diag("b", "m", "TS1", 1, 1));
  EXPECT_EQ(capped.kept.back(), tsc_diag("d", "m", "TS1", 5, 1));

  // Below both limits nothing is dropped, and entries from both sources pass through.
  Capped small = cap({tsc_diag("a", "m", "TS1", 1, 1), py_diag("b", "m", 1)});
  EXPECT_FALSE(small.dropped);
  EXPECT_EQ(small.kept.size(), 2u);
}

// A folder with TypeScript projects: `app` (tsconfig and a local compiler), `lib` (tsconfig only),
// and a tsconfig above the base that must not be used.
class PlanTest : public ::testing::Test {
 protected:
  // The shared compiler at base/node_modules and the one under other are plain files; only app's
  // compiler is written as a script. The root tsconfig.json lies above base.
  PlanTest() {
    dir_.write("tsconfig.json", "{}");
    dir_.write("base/app/tsconfig.json", "{}");
    write_script(dir_, "base/app/node_modules/.bin/tsc", "#!/bin/sh\n");
    dir_.write("base/lib/tsconfig.json", "{}");
    dir_.write("base/node_modules/.bin/tsc", "");
    dir_.write("base/other/node_modules/.bin/tsc", "");
  }
  std::string at(const std::string& rel) const { return base_ + "/" + rel; }

  TempDir dir_;
  std::string base_ = (dir_.path() / "base").string();
};

// The plan lists projects in the order their first file appears, each once, with its tsconfig and
// the nearest compiler found upward. lib uses the shared one in base/node_modules. Python files
// follow in request order. Files under other have no tsconfig below base and are dropped. So are
// f.ts outside base, base itself, notes.md, and base_+"x/g.py", which lies in a sibling folder
// whose name merely starts with base's name.
TEST_F(PlanTest, GroupsScriptFilesByProjectAndKeepsPythonFiles) {
  std::vector<std::string> paths = {
      at("app/src/a.ts"),   at("x.py"),     at("app/b.tsx"),
      at("app/deep/c.cjs"), at("lib/d.ts"), at("notes.md"),
      at("other/e.mjs"),    base_,          (dir_.path() / "f.ts").string(),
      base_ + "x/g.py",     at("app/h.js"), at("app/y.py"),
      at("app/i.d.ts"),     at("app/j.TS"),
  };
  Plan expected{{{at("app/tsconfig.json"), at("app/node_modules/.bin/tsc")},
                 {at("lib/tsconfig.json"), at("node_modules/.bin/tsc")}},
                {at("x.py"), at("app/y.py")}};
  EXPECT_EQ(plan(base_, paths), expected);
}

// find_upward(file, base, name) looks in the file's folder and each parent up to base inclusive
// and returns the first hit. The tsconfig above base is never reached, and name may hold slashes,
// as node_modules/.bin/tsc does.
TEST_F(PlanTest, FindUpwardStopsAtTheBase) {
  EXPECT_EQ(find_upward(at("app/src/deep/a.ts"), base_, "tsconfig.json"), at("app/tsconfig.json"));
  EXPECT_EQ(find_upward(at("other/e.ts"), base_, "tsconfig.json"), std::nullopt);
  EXPECT_EQ(find_upward(at("other/e.ts"), base_, "node_modules/.bin/tsc"), at("other/node_modules/.bin/tsc"));
  // A link counts when its target exists.
  fs::create_symlink(at("app/tsconfig.json"), at("other/tsconfig.json"));
  EXPECT_EQ(find_upward(at("other/e.ts"), base_, "tsconfig.json"), at("other/tsconfig.json"));
  // A link whose target is missing is not a hit.
  fs::create_symlink(at("missing.json"), at("other/jsconfig.json"));
  EXPECT_EQ(find_upward(at("other/e.ts"), base_, "jsconfig.json"), std::nullopt);
}

// Home is h; only proj and shared below it are readable. unreachable_link is true when the
// compiler path, a link directly in node_modules, or a link inside an @-prefixed folder there
// resolves under home outside those folders. reset rebuilds a node_modules whose links all stay
// readable or dangle.
TEST(UnreachableLink, FindsWhatTheToolSandboxWouldHide) {
  TempDir home;
  const std::string h = home.path().string();
  const ReadScope scope{h, {h + "/proj", h + "/shared"}, {}};
  home.write("secret/tsc.js", "");
  home.write("secret/pkg/index.js", "");
  home.write("shared/pkg/index.js", "");
  const std::string modules = h + "/proj/node_modules";
  const std::string compiler = modules + "/.bin/tsc";
  auto reset = [&] {
    fs::remove_all(modules);
    fs::create_directories(modules + "/.bin");
    fs::create_directories(modules + "/typescript/bin");
    home.write("proj/node_modules/typescript/bin/tsc", "");
    fs::create_symlink("../typescript/bin/tsc", compiler);
    fs::create_symlink(h + "/shared/pkg", modules + "/shared-pkg");
    fs::create_symlink(h + "/nowhere", modules + "/dangling");
    fs::create_directories(modules + "/@scope/inner");
    fs::create_symlink(h + "/shared/pkg", modules + "/@scope/ok");
  };

  reset();
  // The baseline is clean: the relative compiler link stays in proj, the package links reach
  // shared, and the dangling link has no target to judge.
  EXPECT_FALSE(unreachable_link(compiler, scope));

  fs::remove(compiler);
  fs::create_symlink(h + "/secret/tsc.js", compiler);
  EXPECT_TRUE(unreachable_link(compiler, scope)) << "the compiler itself";

  reset();
  fs::create_symlink(h + "/secret/pkg", modules + "/leak");
  EXPECT_TRUE(unreachable_link(compiler, scope)) << "a direct entry";

  reset();
  fs::create_symlink(h + "/secret/pkg", modules + "/@scope/leak");
  EXPECT_TRUE(unreachable_link(compiler, scope)) << "an entry of an @ folder";

  reset();
  fs::create_directories(modules + "/plain/deeper");
  fs::create_symlink(h + "/secret/pkg", modules + "/plain/leak");
  EXPECT_FALSE(unreachable_link(compiler, scope)) << "only @ folders are looked into";

  reset();
  fs::create_symlink(h + "/secret", modules + "/@linked");
  EXPECT_TRUE(unreachable_link(compiler, scope)) << "a linked @ folder is a link, not a folder to scan";

  // node_modules itself reached through a link into a hidden folder.
  fs::remove_all(modules);
  // The compiler file itself exists, but it is reached only through the node_modules link into
  // secret.
  fs::create_directories(h + "/secret/nm/.bin");
  home.write("secret/nm/.bin/tsc", "");
  fs::create_symlink(h + "/secret/nm", modules);
  EXPECT_TRUE(unreachable_link(compiler, scope)) << "node_modules";
}

// Runs collect_with on its own io_context with a general gate of 4 permits.
class CollectTest : public ::testing::Test {
 protected:
  // Turns relative names into absolute paths under base and runs collect_with to completion on
  // io_, with 15000 and the fixture's gate.
  tl::expected<Collected, std::string> collect(std::vector<std::string> rel_paths, ToolEnv env,
                                               std::optional<ReadScope> scope = std::nullopt) {
    std::vector<std::string> paths;
    for (const auto& rel : rel_paths) paths.push_back(base_ + "/" + rel);
    return testing::run_on(
        io_, collect_with(base_, std::move(paths), std::move(env), std::move(scope), 15000, gate_));
  }
  // HOME and PATH in env stay fixed; tests vary env.path to decide where the collector finds tools
  // such as python3.
  ToolEnv env_with_path(std::string path) const {
    ToolEnv env;
    env.env = {{"HOME", dir_.path().string()}, {"PATH", "/usr/bin:/bin"}};
    env.path = std::move(path);
    return env;
  }
  // A compiler for the project at `rel` that notes each run in `runs.log` and prints `output`.
  void fake_compiler(const std::string& rel, const std::string& output) {
    // The tsconfig makes rel a project, and the script prints the prepared output whatever
    // arguments it gets.
    dir_.write(rel + "/tsconfig.json", "{}");
    dir_.write(rel + "/out.txt", output);
    write_script(
        dir_, rel + "/node_modules/.bin/tsc",
        "#!/bin/sh\necho \"$PWD $*\" >> '" + log_ + "'\ncat '" + base_ + "/" + rel + "/out.txt'\nexit 2\n");
  }
  std::vector<std::string> runs() const { return testing::split(read_text(log_), '\n'); }

  TempDir dir_;
  std::string base_ = dir_.path().string();
  std::string log_ = base_ + "/runs.log";
  async::BlockingPool pool_{4};
  FsGate gate_{pool_, 4, 15000};
  boost::asio::io_context io_;
};

// The TypeScript compiler installed by scripts/bootstrap: $SKW_TEST_TOOLS, else build/test-tools of
// the source tree.
std::string typescript_compiler() {
  // An empty SKW_TEST_TOOLS counts as unset.
  const char* tools = std::getenv("SKW_TEST_TOOLS");
  std::string dir = tools && *tools ? tools : SKW_TEST_TOOLS_DIR;
  return dir + "/node_modules/typescript/bin/tsc";
}

// The directory of `node` on this process's search path.
std::string node_dir() {
  const char* path = std::getenv("PATH");
  // Only absolute entries holding an executable node count, and /usr/bin is the fallback.
  for (const auto& entry : testing::split(path ? path : "", ':')) {
    if (!entry.empty() && entry.front() == '/' && ::access((entry + "/node").c_str(), X_OK) == 0)
      return entry;
  }
  return "/usr/bin";
}

// Three TypeScript errors and one Python syntax error. The compiler must run exactly once for app,
// in app's folder, and good.py must add nothing. TypeScript results precede Python ones even
// though bad.py was asked before c.ts, and server_kind joins the tools that counted with "+".
TEST_F(CollectTest, RealCompilerRunsOncePerProjectAndPythonChecksEachFile) {
  const std::string tsc = typescript_compiler();
  ASSERT_TRUE(fs::exists(tsc)) << tsc << " is missing: run scripts/bootstrap or set SKW_TEST_TOOLS";
  dir_.write("app/tsconfig.json", R"({"compilerOptions":{"strict":true,"noEmit":true},"include":["src"]})");
  dir_.write("app/src/a.ts", "const a: string = 1;\nexport {};\n");
  dir_.write("app/src/b.ts", "let b: number = \"x\";\nexport {};\n");
  dir_.write("app/src/c.ts", "function f(x: number) { return x; }\nf(\"y\");\nexport {};\n");
  write_script(dir_, "app/node_modules/.bin/tsc",
               "#!/bin/sh\necho \"$PWD $*\" >> '" + log_ + "'\nexec node '" + tsc + "' \"$@\"\n");
  dir_.write("py/bad.py", "x = 1\ndef f(:\n    pass\n");
  dir_.write("py/good.py", "x = 1\n");

  // The time is printed for information only, never asserted.
  const auto started = std::chrono::steady_clock::now();
  auto got = collect({"app/src/a.ts", "app/src/b.ts", "py/bad.py", "app/src/c.ts", "py/good.py"},
                     env_with_path(node_dir() + ":/usr/bin:/bin"));
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf("[ info ] one diagnostics request on the TypeScript fixture took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(runs(), (std::vector<std::string>{base_ + "/app --noEmit --pretty false -p " + base_ +
                                              "/app/tsconfig.json"}));
  EXPECT_EQ(got->output.server_kind, "tsc+py_compile");
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(
      json_of(got->output.diagnostics),
      R"([{"code":"TS2322","col":7,"line":1,"message":"Type 'number' is not assignable to type 'string'.",)"
      R"("path":"app/src/a.ts","severity":"error","source":"tsc"},)"
      R"({"code":"TS2322","col":5,"line":1,"message":"Type 'string' is not assignable to type 'number'.",)"
      R"("path":"app/src/b.ts","severity":"error","source":"tsc"},)"
      R"({"code":"TS2345","col":3,"line":2,"message":"Argument of type 'string' is not assignable to )"
      R"(parameter of type 'number'.","path":"app/src/c.ts","severity":"error","source":"tsc"},)"
      R"({"col":1,"line":2,"message":"SyntaxError: invalid syntax","path":"py/bad.py","severity":"error",)"
      R"("source":"py_compile"}])");
}

// Three files with 25 errors each plus one for d: 20 each from a, b and c fill the 60, so d's
// error and 5 from each of the others are cut and truncated is set.
TEST_F(CollectTest, CapsAcrossFilesAndFlagsTheCut) {
  std::string output;
  for (const char* file : {"a", "b", "c"}) {
    for (int i = 1; i <= 25; ++i)
      output += std::string("src/") + file + ".ts(" + std::to_string(i) + ",1): error TS2322: m\n";
  }
  output += "src/d.ts(1,1): error TS2322: m\n";
  fake_compiler("app", output);
  auto got = collect({"app/src/a.ts", "app/src/b.ts", "app/src/c.ts", "app/src/d.ts"},
                     env_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(got->output.server_kind, "tsc");
  EXPECT_TRUE(got->truncated);
  ASSERT_EQ(got->output.diagnostics.size(), 60u);
  std::map<std::string, int> per_path;
  for (const auto& d : got->output.diagnostics) ++per_path[std::string(d.as_object().at("path").as_string())];
  EXPECT_EQ(per_path,
            (std::map<std::string, int>{{"app/src/a.ts", 20}, {"app/src/b.ts", 20}, {"app/src/c.ts", 20}}));
}

// two is named first in the request, so its compiler runs first. The second file of two and one's
// .js file cause no extra run.
TEST_F(CollectTest, ProjectsRunInPlanOrderEachOnce) {
  fake_compiler("one", "x.ts(1,2): error TS1: first\n");
  fake_compiler("two", "y.ts(3,4): warning TS2: second\n");
  auto got = collect({"two/y.ts", "one/x.ts", "two/z.ts", "one/w.js"}, env_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        base_ + "/two --noEmit --pretty false -p " + base_ + "/two/tsconfig.json",
                        base_ + "/one --noEmit --pretty false -p " + base_ + "/one/tsconfig.json"}));
  EXPECT_EQ(
      json_of(got->output.diagnostics),
      R"([{"code":"TS2","col":4,"line":3,"message":"second","path":"two/y.ts","severity":"warning","source":"tsc"},)"
      R"({"code":"TS1","col":2,"line":1,"message":"first","path":"one/x.ts","severity":"error","source":"tsc"}])");
}

// a has a tsconfig but no compiler and b a compiler but no tsconfig, so neither forms a project.
// The log file is never created, and the answer is server_kind "none" rather than an error.
TEST_F(CollectTest, NothingToCheckAnswersNone) {
  dir_.write("a/tsconfig.json", "{}");                                                       // no compiler
  write_script(dir_, "b/node_modules/.bin/tsc", "#!/bin/sh\necho ran >> '" + log_ + "'\n");  // no tsconfig
  auto got = collect({"a/x.ts", "b/y.ts", "readme.md"}, env_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output.server_kind, "none");
  EXPECT_TRUE(got->output.diagnostics.empty());
  EXPECT_FALSE(got->truncated);
  EXPECT_FALSE(fs::exists(log_));
}

// A home outside the temp folder hides nothing, so the project passes the read check and runs. Yet
// with a scope given, a TS5083 error about an unreadable configuration drops that project's whole
// output. Without a scope the same output yields both diagnostics.
TEST_F(CollectTest, UnreadableConfigurationDropsTheProjectOnlyUnderTheSandbox) {
  fake_compiler("app",
                "tsconfig.json(1,1): error TS5083: Cannot read file '/x/tsconfig.base.json'.\n"
                "src/a.ts(1,1): error TS2322: m\n");
  const ReadScope everywhere{"/nonexistent-home", {}, {}};
  auto sandboxed = collect({"app/src/a.ts"}, env_with_path("/usr/bin:/bin"), everywhere);
  ASSERT_TRUE(sandboxed) << sandboxed.error();
  EXPECT_EQ(sandboxed->output.server_kind, "none");
  EXPECT_TRUE(sandboxed->output.diagnostics.empty());
  EXPECT_EQ(runs().size(), 1u);

  auto plain = collect({"app/src/a.ts"}, env_with_path("/usr/bin:/bin"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->output.server_kind, "tsc");
  EXPECT_EQ(plain->output.diagnostics.size(), 2u);
}

// With home at base and nothing readable, the compiler is unreachable and is skipped before it
// runs, so no log appears.
TEST_F(CollectTest, ACompilerTheSandboxCannotReadIsNotRun) {
  fake_compiler("app", "src/a.ts(1,1): error TS2322: m\n");
  const ReadScope hidden{base_, {}, {}};  // nothing below the base is readable
  auto got = collect({"app/src/a.ts"}, env_with_path("/usr/bin:/bin"), hidden);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output.server_kind, "none");
  EXPECT_FALSE(fs::exists(log_));
}

// The sandbox-exec script fails every run with status 71 and an execvp message. Such runs count as
// unchecked, and the answer is "none", not an error.
TEST_F(CollectTest, RunsTheSandboxRefusesAreSkippedSilently) {
  fake_compiler("app", "src/a.ts(1,1): error TS2322: m\n");
  dir_.write("bad.py", "def f(:\n");
  write_script(dir_, "tools/python3", "#!/bin/sh\necho 'SyntaxError: x' >&2\nexit 1\n");
  ToolEnv env = env_with_path(base_ + "/tools");
  // A Profile state with profile text sends each tool run through sandbox_program.
  env.sandbox = {ToolSandbox::State::Profile, "(version 1)"};
  env.sandbox_program =
      write_script(dir_, "sandbox-exec", "#!/bin/sh\necho 'sandbox-exec: execvp() failed' >&2\nexit 71\n")
          .string();
  auto got = collect({"app/src/a.ts", "bad.py"}, env);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output.server_kind, "none");
  EXPECT_TRUE(got->output.diagnostics.empty());
}

// With the profile Missing, requested Python files fail the whole request with kSandboxRefusal.
// Without them the request succeeds, and the TypeScript project yields no result either.
TEST_F(CollectTest, AMissingToolProfileFailsOnlyWhenPythonFilesAreAsked) {
  fake_compiler("app", "src/a.ts(1,1): error TS2322: m\n");
  dir_.write("a.py", "x = 1\n");
  ToolEnv env = env_with_path("/usr/bin:/bin");
  env.sandbox = {ToolSandbox::State::Missing, ""};
  auto with_python = collect({"app/src/a.ts", "a.py"}, env);
  ASSERT_FALSE(with_python);
  EXPECT_EQ(with_python.error(), kSandboxRefusal);

  auto scripts_only = collect({"app/src/a.ts"}, env);
  ASSERT_TRUE(scripts_only) << scripts_only.error();
  EXPECT_EQ(scripts_only->output.server_kind, "none");
}

TEST_F(CollectTest, PythonRunsCountOnlyWhenTheyLeaveAMessage) {
  dir_.write("a.py", "");
  dir_.write("b.py", "");
  dir_.write("c.py", "");
  // a.py compiles, b.py makes the interpreter fail, c.py fails without a message.
  write_script(
      dir_, "tools/python3",
      "#!/bin/sh\necho \"$PWD $*\" >> '" + log_ +
          "'\n"
          "case \"$4\" in\n"
          "  *a.py) exit 0 ;;\n"
          "  *b.py) echo 'Fatal Python error: init_import_site' >&2; echo 'SyntaxError: x' >&2; exit 1 ;;\n"
          "  *) exit 1 ;;\n"
          "esac\n");
  auto got = collect({"a.py", "b.py", "c.py"}, env_with_path(base_ + "/tools"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output.server_kind, "py_compile");
  EXPECT_TRUE(got->output.diagnostics.empty());
  EXPECT_EQ(runs(), (std::vector<std::string>{base_ + " -I -m py_compile " + base_ + "/a.py",
                                              base_ + " -I -m py_compile " + base_ + "/b.py",
                                              base_ + " -I -m py_compile " + base_ + "/c.py"}));

  auto only_failures = collect({"b.py", "c.py"}, env_with_path(base_ + "/tools"));
  ASSERT_TRUE(only_failures) << only_failures.error();
  EXPECT_EQ(only_failures->output.server_kind, "none");
}

// The search path leads to an empty folder, so no python3 is found and the file goes unchecked
// without an error.
TEST_F(CollectTest, WithoutPythonPythonFilesAreNotChecked) {
  dir_.write("bad.py", "def f(:\n");
  fs::create_directories(base_ + "/empty");
  auto got = collect({"bad.py"}, env_with_path(base_ + "/empty"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output.server_kind, "none");
  EXPECT_TRUE(got->output.diagnostics.empty());
}

// The gate has one permit and a limit of 100. The hold run itself fails while its blocked task
// keeps the permit, so collect cannot get a permit in time. The reported "0s" matches the gate's
// 100 taken as milliseconds and cut to whole seconds, not the 15000 given to collect_with.
TEST_F(CollectTest, AGateTimeOutIsTheRequestsError) {
  async::BlockingPool pool(2);
  FsGate gate(pool, 1, 100);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The gate's only permit stays with an operation that waits until the end of the test.
  auto hold = gate.run("hold", [released] { released.wait(); });
  auto held = testing::run_on(io_, std::move(hold));
  ASSERT_FALSE(held);
  auto got = testing::run_on(
      io_, collect_with(base_, {base_ + "/a.py"}, env_with_path("/usr/bin:/bin"), std::nullopt, 15000, gate));
  // Releases the blocked task before the checks, so the pool's thread can finish.
  release.set_value();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "lsp_diagnostics 시간 초과 (0s) — 폴더 접근이 차단됐을 수 있습니다(디스크 접근 권한 확인)");
  // The permit must come back once the held task ends, so the time-out does not lose it.
  EXPECT_EQ(testing::wait_for_permits(gate, 1), 1u);
}

}  // namespace
}  // namespace skw::diagnostics
