/*
 * Checks folder-scoped file operations against the results and error text that Node's fs module
 * gives, each test working on a fresh temporary tree. The fixture builds root/ with sub/inner and
 * file.txt, plus a sibling outside/secret that scoped paths must never reach. Each test passes
 * relative paths into one operation and compares the text() rendering of the result with a
 * literal. One test runs the same recursive-mkdir cases through a live Node process and compares
 * after swapping tree paths. The last test wraps the operations as async services on an FsGate and
 * drives them with run_awaitable.
 */
#include "skw-bridge-core/src/fs_kinds.h"

#include "skw-bridge-core/src/browser_file_services.h"
#include "skw-bridge-core/tests/run_awaitable.h"
#include "skw-platform/src/blocking_pool.h"
#include "tests/support/node_oracle.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skw {
namespace {

namespace fs = std::filesystem;

// Turns a result into one comparable string: "error <message>" on failure, "ok" for void, "ok
// <value>" for a string, and otherwise "ok" followed by each element after a single space, so an
// empty list renders as just "ok".
template <typename T>
std::string text(const tl::expected<T, std::string>& r) {
  if (!r) return "error " + r.error();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "ok " + *r;
  } else {
    std::string out = "ok";
    for (const auto& item : *r) out += " " + item;
    return out;
  }
}

// Reads in binary mode so that written bytes such as NULs or invalid UTF-8 compare exactly with
// the expected strings.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Each test gets its own TempDir, so files written by one test never leak into another; outside/
// sits beside root/ to give escaping paths a real target.
class FsKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (tmp_.path() / "root").string();
    fs::create_directories(root_ + "/sub/inner");
    tmp_.write("root/file.txt", "hello");
    tmp_.write("outside/secret", "s");
    // Only the root is set on the guard; the last test shows a .git created later under that root
    // is still refused.
    guard_.root = root_;
  }

  // Joins with a plain "/" so expected strings take the same form as the paths printed in error
  // messages.
  std::string p(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  testing::TempDir tmp_;
  std::string root_;
  GitGuard guard_;
};

TEST_F(FsKinds, ResolveBaseNeedsAnExistingDirectory) {
  fs::create_directory_symlink(root_ + "/sub", root_ + "/sublink");
  // sublink points at sub, so a directory reached through a link must also count as an existing
  // folder.
  struct Case {
    std::optional<std::string_view> folder;
    std::string expected;
  } cases[] = {
      {std::nullopt, "ok " + root_},
      {"", "ok " + root_},
      {"sub", "ok " + p("sub")},
      {"sub/inner/", "ok " + p("sub/inner")},
      {"sublink", "ok " + p("sublink")},
      {"file.txt", "error 실행 폴더가 존재하지 않습니다: " + p("file.txt")},
      {"missing", "error 실행 폴더가 존재하지 않습니다: " + p("missing")},
      {"../outside", "error 폴더 스코프 밖 경로 거부: ../outside"},
  };
  // Absent and empty folders both give the root; a trailing slash is dropped, a link is kept as
  // named, a file or missing entry is reported with the full joined path, and an escaping path is
  // echoed exactly as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder ? std::string(*c.folder) : "absent");
    EXPECT_EQ(text(resolve_base(root_, c.folder)), c.expected);
  }
}

TEST_F(FsKinds, ReadDecodesLossilyAndReportsTheFailingCall) {
  // bad.txt holds a stray byte and a truncated multibyte sequence; the expected text shows each of
  // them replaced by one replacement character instead of failing the read.
  tmp_.write("root/bad.txt", std::string("a\xff"
                                         "b\xe2\x82",
                                         5));
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {"file.txt", "ok hello"},
      {"bad.txt",
       "ok a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      // The directory opens; read(2) refuses it, on Linux as on macOS.
      {"sub", "error EISDIR: illegal operation on a directory, read"},
      {"missing.txt", "error ENOENT: no such file or directory, open '" + p("missing.txt") + "'"},
      {"file.txt/x", "error ENOTDIR: not a directory, open '" + p("file.txt/x") + "'"},
      {std::string_view("a\0b", 3),
       "error The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received '" +
           root_ + "/a\\x00b'"},
      {"../outside/secret", "error 폴더 스코프 밖 경로 거부: ../outside/secret"},
  };
  // The NUL case expects the joined path in the message with the NUL printed as \x00, and the
  // escape case expects the relative path echoed unresolved.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? std::string(*c.path) : "absent");
    EXPECT_EQ(text(read(root_, c.path)), c.expected);
  }
}

TEST_F(FsKinds, WriteCreatesParentsTheWayNodeDoes) {
  // Parents a and a/b do not exist yet and are created before the write; the base64 content must
  // come out as hello.
  EXPECT_EQ(text(write(root_, "a/b/c.txt", "aGVsbG8", guard_)), "ok");
  EXPECT_EQ(slurp(p("a/b/c.txt")), "hello");

  // f/plain and g/b are files, so parent creation for f/plain/b/c.txt fails with ENOTDIR on
  // f/plain/b, and for g/b/c.txt with EEXIST on g/b, each naming the directory mkdir was asked
  // for.
  tmp_.write("root/f/plain", "x");
  tmp_.write("root/g/b", "x");
  struct Case {
    std::string_view path;
    std::string expected;
  } cases[] = {
      {"f/plain/b/c.txt", "error ENOTDIR: not a directory, mkdir '" + p("f/plain/b") + "'"},
      {"g/b/c.txt", "error EEXIST: file already exists, mkdir '" + p("g/b") + "'"},
      {"sub/inner", "error EISDIR: illegal operation on a directory, open '" + p("sub/inner") + "'"},
  };
  // For sub/inner the parent already exists as a directory, so mkdir succeeds and the open for
  // writing fails with EISDIR.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(text(write(root_, c.path, "eA", guard_)), c.expected);
  }
}

// Whitespace, padding, junk after padding and the URL-safe alphabet are all accepted, and absent
// content writes an empty file; every case overwrites file.txt, so each check sees only its own
// bytes.
TEST_F(FsKinds, WriteDecodesBase64Leniently) {
  struct Case {
    std::optional<std::string_view> content;
    std::string bytes;
  } cases[] = {
      {"aGVsbG8", "hello"},  {"aGVs bG8=", "hello"}, {"aGVsbG8=X", "hello"},
      {"aGV-_w", "he~\xff"}, {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? std::string(*c.content) : "absent");
    ASSERT_EQ(text(write(root_, "file.txt", c.content, guard_)), "ok");
    EXPECT_EQ(slurp(p("file.txt")), c.bytes);
  }
}

TEST_F(FsKinds, RecursiveMkdirErrorsMatchNode) {
  // Each case gets its own tree, built the same way for node and for us.
  struct Case {
    std::string setup;  // "file:<path>" or "dir:<path>" entries separated by ";"
    std::string target;
  } cases[] = {
      {"file:a", "a/b/c.txt"},
      {"file:a/b", "a/b/c.txt"},
      {"file:a", "a/b/c/d/e.txt"},
      {"dir:a;file:a/b", "a/b/c/d.txt"},
      {"dir:a/b", "a/b/c.txt"},
      {"file:x", "x/y.txt"},
      {"file:x", "x"},
  };
  // input collects Node's targets in case order, so the array Node returns lines up with ours by
  // index.
  boost::json::array input;
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every case builds two identical trees, one for our write and one for Node's, so neither run
    // sees what the other created.
    for (const char* side : {"ours", "node"}) {
      std::string base = (tmp_.path() / ("mk" + std::to_string(i) + side)).string();
      fs::create_directories(base);
      std::stringstream setup(cases[i].setup);
      // Entries split on ";" and then at the first ":"; a file entry first creates its parents, so
      // "dir:a;file:a/b" yields a directory a holding a file b.
      for (std::string item; std::getline(setup, item, ';');) {
        auto colon = item.find(':');
        fs::path where = fs::path(base) / item.substr(colon + 1);
        if (item.substr(0, colon) == "dir") {
          fs::create_directories(where);
        } else {
          fs::create_directories(where.parent_path());
          std::ofstream(where) << "x";
        }
      }
      if (std::string_view(side) == "ours") {
        // A guard rooted at this case's own tree, with no listed git directories, keeps the write
        // scoped to it.
        GitGuard guard{base, {}};
        ours.push_back(text(write(base, cases[i].target, "eA", guard)));
      } else {
        input.push_back(boost::json::value(base + "/" + cases[i].target));
      }
    }
  }
  // Node creates the parent recursively, then writes "x", and reports "ok" or "error " plus its
  // message, the same form text() produces.
  auto expected = testing::node_eval(R"JS(
    const fs = require('fs'), path = require('path');
    return input.map((file) => {
      try {
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, 'x');
        return 'ok';
      } catch (e) { return 'error ' + e.message; }
    });
  )JS",
                                     input);
  ASSERT_TRUE(expected.is_array());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(cases[i].setup + " -> " + cases[i].target);
    std::string node_text(expected.as_array()[i].as_string());
    // Node names its own copy of the tree; compare with our base put in its place.
    std::string node_base = (tmp_.path() / ("mk" + std::to_string(i) + "node")).string();
    std::string our_base = (tmp_.path() / ("mk" + std::to_string(i) + "ours")).string();
    // Loops until no occurrence remains; this ends because the "ours" base never contains the
    // "node" base.
    for (auto at = node_text.find(node_base); at != std::string::npos; at = node_text.find(node_base))
      node_text.replace(at, node_base.size(), our_base);
    EXPECT_EQ(ours[i], node_text);
  }
}

TEST_F(FsKinds, ListMarksDirectoriesAndSortsByBytes) {
  tmp_.write("root/B.txt", "");
  tmp_.write("root/a.txt", "");
  tmp_.write("root/\xc3\xa9.txt", "");
  tmp_.write("root/_x", "");
  fs::create_directory_symlink(root_ + "/sub", root_ + "/link");
  fs::create_symlink(root_ + "/missing", root_ + "/dangle");
  // Sorting is by raw bytes: "B" and "_" come before lowercase and the two-byte non-ASCII name
  // comes last. Only the real directory gets a trailing "/", while the directory link and the
  // dangling link stay bare.
  EXPECT_EQ(text(list(root_, std::nullopt)), "ok B.txt _x a.txt dangle file.txt link sub/ \xc3\xa9.txt");
  EXPECT_EQ(text(list(root_, "sub")), "ok inner/");
  EXPECT_EQ(text(list(root_, "missing")),
            "error ENOENT: no such file or directory, scandir '" + p("missing") + "'");
  EXPECT_EQ(text(list(root_, "file.txt")), "error ENOTDIR: not a directory, scandir '" + p("file.txt") + "'");
}

TEST_F(FsKinds, ReadDirSortedTellsEntryKindsWithoutFollowingLinks) {
  // The FIFO gives an entry that is neither a file, a directory nor a link.
  fs::create_directory_symlink(root_ + "/sub", root_ + "/link");
  ::mkfifo(p("pipe").c_str(), 0600);
  auto entries = read_dir_sorted(root_);
  ASSERT_TRUE(entries.has_value());
  std::string seen;
  for (const auto& e : *entries)
    seen += e.name + ":" + (e.is_dir ? "d" : "") + (e.is_symlink ? "l" : "") + (e.is_file ? "f" : "") + " ";
  // The link to sub is reported only as a link, since its target is not followed, and the FIFO
  // carries none of the three flags.
  EXPECT_EQ(seen, "file.txt:f link:l pipe: sub:d ");
}

TEST_F(FsKinds, ListAllWalksDepthFirstAndStopsAtAThousand) {
  tmp_.write("root/a/x.txt", "");
  tmp_.write("root/a/b/y.txt", "");
  tmp_.write("root/c.txt", "");
  tmp_.write("root/B.txt", "");
  tmp_.write("outside/dir/z.txt", "");
  fs::create_directory_symlink(tmp_.path() / "outside/dir", root_ + "/l");
  fs::create_symlink(root_ + "/c.txt", root_ + "/lc");
  // The link to a directory outside the root and the link to c.txt are both left out; only regular
  // files reached through real directories are listed, as relative paths in byte order.
  EXPECT_EQ(text(list_all(root_)), "ok B.txt a/b/y.txt a/x.txt c.txt file.txt");

  // 1500 files in three directories: the walk takes d0's 500, then d1's 500, and stops, so d2
  // never appears and index 500 is d1's first file.
  testing::TempDir big;
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 500; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "d%d/f%03d", d, f);
      big.write(name, "");
    }
  auto all = list_all(big.path().string());
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1000u);
  EXPECT_EQ(all->front(), "d0/f000");
  EXPECT_EQ((*all)[500], "d1/f000");
  EXPECT_EQ(all->back(), "d1/f499");
}

TEST_F(FsKinds, DeleteRemovesEntriesButNeverTheBaseOrALinksTarget) {
  tmp_.write("root/dir/a/b.txt", "");
  fs::create_directory_symlink(root_ + "/sub", root_ + "/sublink");
  fs::create_directory_symlink(tmp_.path() / "outside", root_ + "/dir/out");
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {"missing/x", "ok"},
      {".", "error 연결 폴더 루트는 삭제할 수 없습니다"},
      {std::nullopt, "error 연결 폴더 루트는 삭제할 수 없습니다"},
      {"sub/..", "error 연결 폴더 루트는 삭제할 수 없습니다"},
      {"sublink", "ok"},
      {"dir", "ok"},
      {"file.txt", "ok"},
      {"../outside", "error 폴더 스코프 밖 경로 거부: ../outside"},
  };
  // Cases run in order on one tree: a missing path succeeds, while ".", absent and "sub/.." all
  // name the root and are refused. Deleting sublink removes only the link, and deleting dir
  // removes its link to outside without following it; the checks below confirm both targets
  // survive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? std::string(*c.path) : "absent");
    EXPECT_EQ(text(delete_path(root_, c.path, guard_)), c.expected);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(p("sublink"))));
  EXPECT_TRUE(fs::is_directory(p("sub/inner")));
  EXPECT_FALSE(fs::exists(p("dir")));
  EXPECT_FALSE(fs::exists(p("file.txt")));
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside/secret"));
}

TEST_F(FsKinds, FoldersListsPlainSubfoldersUpToTwoHundred) {
  // .git, .hidden and the link to sub must not be listed, leaving sub as the only top-level
  // folder.
  fs::create_directories(p(".git"));
  fs::create_directories(p(".hidden"));
  fs::create_directories(p("sub/z"));
  fs::create_directory_symlink(root_ + "/sub", root_ + "/link");
  auto top = folders(root_, std::nullopt);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->paths, (std::vector<std::string>{"sub"}));
  EXPECT_FALSE(top->truncated);
  auto below = folders(root_, "sub");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->paths, (std::vector<std::string>{"sub/inner", "sub/z"}));

  // The 250 names d1000 to d1249 sort the same by bytes as by number, so the kept 200 end at d1199
  // and truncated is set.
  for (int i = 0; i < 250; ++i) fs::create_directories(p("many/d" + std::to_string(1000 + i)));
  auto many = folders(root_, "many");
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->paths.size(), 200u);
  EXPECT_EQ(many->paths.back(), "many/d1199");
  EXPECT_TRUE(many->truncated);
  // The folders error is rewrapped into the vector result type only so text() can render it.
  EXPECT_EQ(text(tl::expected<std::vector<std::string>, std::string>(
                tl::unexpected(folders(root_, "nope").error()))),
            "error ENOENT: no such file or directory, scandir '" + p("nope") + "'");
}

TEST_F(FsKinds, SaveFileCreatesNoDirectories) {
  // The content includes a NUL, which must be written and read back unchanged.
  EXPECT_EQ(text(save_file(root_, "shot.png", std::string("\x89PNG\0", 5), guard_)), "ok");
  EXPECT_EQ(slurp(p("shot.png")), std::string("\x89PNG\0", 5));
  // Unlike write, save_file makes no parent directory, so the open fails with ENOENT and nodir is
  // never created.
  EXPECT_EQ(text(save_file(root_, "nodir/shot.png", "x", guard_)),
            "error ENOENT: no such file or directory, open '" + p("nodir/shot.png") + "'");
  EXPECT_FALSE(fs::exists(p("nodir")));
}

TEST(FolderNameOf, TakesTheLastNonEmptyPiece) {
  struct Case {
    std::string_view path;
    std::string_view name;
  } cases[] = {
      {"/Users/me/proj/", "proj"}, {"C:\\work", "work"}, {"/", "/"}, {"", ""}, {"proj", "proj"},
      {"a\\b/c\\", "c"},           {"\\\\", "\\\\"},
  };
  // Slashes and backslashes both separate, and trailing separators are skipped; a path made only
  // of separators, an empty path and a bare name come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(folder_name_of(c.path), c.name) << c.path;
}

TEST_F(FsKinds, BrowserServicesRunOnTheGate) {
  async::BlockingPool pool(2);
  FsGate gate(pool, 1, 15000);

  // The service takes the root and guard once and then accepts only a name and the bytes for each
  // call.
  auto save = make_save_file_service(gate, root_, guard_);
  EXPECT_EQ(text(testing::run_awaitable(save("shot.png", "png"))), "ok");
  EXPECT_EQ(slurp(p("shot.png")), "png");
  // .git is created after the service was made, yet a save into it is still refused with the
  // guard's message.
  fs::create_directories(p(".git"));
  EXPECT_EQ(text(testing::run_awaitable(save(".git/x.png", "png"))),
            "error git 디렉터리 보호 경로는 쓰거나 지울 수 없습니다: .git/x.png");

  std::string seen;
  // The placer records what it receives, throws for "boom", refuses for "no" and otherwise returns
  // the name plus ".saved"; the check on seen shows base, guard root, name and source arrive
  // unchanged.
  auto place = make_place_download_service(
      gate, root_, guard_,
      [&](const std::string& base, const GitGuard& guard, const std::string& name,
          const std::string& source) -> PlaceResult {
        seen = base + "|" + guard.root + "|" + name + "|" + source;
        if (name == "boom") throw std::runtime_error("crash");
        if (name == "no") return tl::unexpected(PlaceError{PlaceError::Kind::rejected, "refused"});
        return name + ".saved";
      });
  auto placed = testing::run_awaitable(place("f.zip", "/staging/1"));
  EXPECT_EQ(placed, PlaceResult("f.zip.saved"));
  EXPECT_EQ(seen, root_ + "|" + root_ + "|f.zip|/staging/1");
  EXPECT_EQ(testing::run_awaitable(place("no", "/s")),
            PlaceResult(tl::unexpected(PlaceError{PlaceError::Kind::rejected, "refused"})));
  // A throw inside the placer comes back as a failed PlaceError with a fixed message, instead of
  // escaping from run_awaitable.
  EXPECT_EQ(testing::run_awaitable(place("boom", "/s")),
            PlaceResult(tl::unexpected(
                PlaceError{PlaceError::Kind::failed, "내부 오류로 요청을 처리하지 못했습니다"})));

  // The resolver refuses a null file list and otherwise joins each name under the base; the
  // service returns its result as it is.
  auto upload = make_resolve_upload_service(
      gate, root_,
      [](const std::string& base,
         const boost::json::value& files) -> tl::expected<std::vector<std::string>, std::string> {
        if (files.is_null()) return tl::unexpected(std::string("no files"));
        std::vector<std::string> out;
        for (const auto& f : files.as_array()) out.push_back(base + "/" + std::string(f.as_string()));
        return out;
      });
  EXPECT_EQ(text(testing::run_awaitable(upload(boost::json::array{"a.txt", "b.txt"}))),
            "ok " + p("a.txt") + " " + p("b.txt"));
  EXPECT_EQ(text(testing::run_awaitable(upload(nullptr))), "error no files");
}

}  // namespace
}  // namespace skw
