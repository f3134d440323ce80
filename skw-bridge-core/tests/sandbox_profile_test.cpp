/*
 * Tests the builder of sandbox profile text and its helpers, as exact strings.
 * build_sandbox_profile_with emits rule lines in a fixed order: the write denial and the allowed
 * write folders, fixed and cache writes, and private folders. In the tool profile it adds a
 * home-wide read denial with reopened tool files and inputs. Then come the reopened project
 * folders and the secret denials, and in the tool profile the credential and network denials. The
 * git deny lines of the protected list come last. The helper tests pin each piece: quoting,
 * lexical path forms, containment, the read guard, the tool read list and its limits, the reopen
 * list, the git deny line, and link following over a fake file system.
 */
#include "skw-bridge-core/src/sandbox_profile.h"

#include <gtest/gtest.h>

#include <map>

namespace skw {
namespace {

// The fixed filter lists of a profile for the home directory "/Users/u", written out.
const std::string kCaches =
    R"((subpath "/Users/u/.npm") (subpath "/Users/u/.cache") (subpath "/Users/u/Library/Caches") )"
    R"((subpath "/Users/u/.cargo") (subpath "/Users/u/.gradle") (subpath "/Users/u/.m2") )"
    R"((subpath "/Users/u/.yarn") (subpath "/Users/u/.pnpm-store") (subpath "/Users/u/go/pkg"))";
// Private folders: reads are denied but metadata stays readable, in both profiles.
const std::string kPrivates =
    R"((subpath "/Users/u/Desktop") (subpath "/Users/u/Documents") (subpath "/Users/u/Downloads") )"
    R"((subpath "/Users/u/Pictures") (subpath "/Users/u/Music") (subpath "/Users/u/Movies") )"
    R"((subpath "/Users/u/Library/Mobile Documents") (subpath "/Users/u/Library/CloudStorage") )"
    R"((subpath "/Users/u/Library/Photos") (subpath "/Users/u/Library/Containers") )"
    R"((subpath "/Users/u/Library/Group Containers") (subpath "/Users/u/Library/Daemon Containers") )"
    R"((subpath "/Users/u/Library/Application Support/AddressBook") (subpath "/Users/u/Library/Calendars") )"
    R"((subpath "/Users/u/Library/Reminders"))";
// Denied for reading in both profiles; the tool profile also denies their metadata.
const std::string kSecrets =
    R"((subpath "/Users/u/.ssh") (subpath "/Users/u/.aws") (subpath "/Users/u/.gnupg") (subpath "/Users/u/.kube") )"
    R"((subpath "/Users/u/.docker") (subpath "/Users/u/.config/gcloud") (subpath "/Users/u/Library/Keychains"))";
// Credential files: only the tool profile denies them, both their contents and their metadata.
const std::string kCredentials =
    R"((subpath "/Users/u/.npmrc") (subpath "/Users/u/.yarnrc.yml") (subpath "/Users/u/.netrc") )"
    R"((subpath "/Users/u/.git-credentials") (subpath "/Users/u/.config/git/credentials") )"
    R"((subpath "/Users/u/.config/gh") (subpath "/Users/u/.config/hub") (subpath "/Users/u/.config/glab-cli") )"
    R"((subpath "/Users/u/.pypirc") (subpath "/Users/u/.cargo/credentials") )"
    R"((subpath "/Users/u/.cargo/credentials.toml") (subpath "/Users/u/.gem/credentials") )"
    R"((subpath "/Users/u/.m2/settings.xml") (subpath "/Users/u/.gradle/gradle.properties") )"
    R"((subpath "/Users/u/.composer/auth.json") (subpath "/Users/u/.config/composer/auth.json") )"
    R"((subpath "/Users/u/.config/op") (subpath "/Users/u/.terraform.d") (subpath "/Users/u/.azure") )"
    R"((subpath "/Users/u/.vault-token") (subpath "/Users/u/.pgpass") (subpath "/Users/u/.my.cnf") )"
    R"((subpath "/Users/u/.boto") (subpath "/Users/u/.s3cfg"))";
// The 43 home paths that the tool profile reopens after denying reads of the whole home;
// tool_allow lists the same paths, in this order, at the start of its dirs.
const std::string kToolHomeFilters =
    R"((subpath "/Users/u/.gitconfig") (subpath "/Users/u/.config/git") (subpath "/Users/u/.config/mise") )"
    R"((subpath "/Users/u/.config/mise.toml") (subpath "/Users/u/.mise.toml") (subpath "/Users/u/mise.toml") )"
    R"((subpath "/Users/u/.mise.local.toml") (subpath "/Users/u/mise.local.toml") (subpath "/Users/u/.mise") )"
    R"((subpath "/Users/u/mise") (subpath "/Users/u/.tool-versions") (subpath "/Users/u/.nvmrc") )"
    R"((subpath "/Users/u/.node-version") (subpath "/Users/u/.python-version") )"
    R"((subpath "/Users/u/.local/share/mise") (subpath "/Users/u/.local/state/mise") )"
    R"((subpath "/Users/u/.cache/mise") (subpath "/Users/u/Library/Caches/mise") (subpath "/Users/u/.nvm") )"
    R"((subpath "/Users/u/.volta") (subpath "/Users/u/.fnm") (subpath "/Users/u/.local/share/fnm") )"
    R"((subpath "/Users/u/Library/Application Support/fnm") (subpath "/Users/u/.local/state/fnm_multishells") )"
    R"((subpath "/Users/u/.asdf") (subpath "/Users/u/.asdfrc") (subpath "/Users/u/.nodenv") )"
    R"((subpath "/Users/u/n") (subpath "/Users/u/Library/pnpm") (subpath "/Users/u/.pyenv") )"
    R"((subpath "/Users/u/.local/share/uv/python") (subpath "/Users/u/.rye") (subpath "/Users/u/miniconda3") )"
    R"((subpath "/Users/u/anaconda3") (subpath "/Users/u/miniforge3") (subpath "/Users/u/mambaforge") )"
    R"((subpath "/Users/u/micromamba") (subpath "/Users/u/opt/anaconda3") (subpath "/Users/u/opt/miniconda3") )"
    R"((subpath "/Users/u/.conda") (subpath "/Users/u/Library/Python") (subpath "/Users/u/.local/lib") )"
    R"((subpath "/Users/u/.local/bin"))";

// The project tool files of one folder, as filters.
std::string project_files(const std::string& dir) {
  // Twelve names per folder, each with a leading space, in the order tool_allow emits them
  // (mise.toml at offset 0, .config/mise at 5, .python-version at 11).
  std::string out;
  for (const char* name :
       {"mise.toml", ".mise.toml", "mise.local.toml", ".mise.local.toml", ".config/mise.toml", ".config/mise",
        ".mise", "mise", ".tool-versions", ".nvmrc", ".node-version", ".python-version"}) {
    out += " (subpath \"" + dir + "/" + name + "\")";
  }
  return out;
}

// Written in every profile here, right after the project write lines.
const std::string kFixedWrites =
    "(allow file-write* (subpath \"/private/tmp\") (subpath \"/private/var/folders\") (subpath \"/dev\"))\n";

// The exec profile for a repository root whose two git paths are equal: that path is written and
// reopened once. The profile has no home-wide read denial and no credential or network lines.
TEST(SandboxProfile, ExecProfileOfAFolderThatIsARepository) {
  const GitPaths repo{"/Users/u/proj/.git", "/Users/u/proj/.git"};
  const std::string expected =
      "(version 1)\n"
      "(allow default)\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/Users/u/proj\"))\n"
      "(allow file-write* (subpath \"/Users/u/proj/.git\"))\n" +
      kFixedWrites + "(allow file-write* " + kCaches + ")\n" + "(deny file-read* " + kPrivates + ")\n" +
      "(allow file-read-metadata " + kPrivates + ")\n" +
      "(allow file-read* (subpath \"/Users/u/proj\") (subpath \"/Users/u/proj/.git\"))\n" +
      "(deny file-read* " + kSecrets + ")\n" +
      "(deny file-write* (subpath \"/Users/u/proj/.git/hooks\") (literal \"/Users/u/proj/.git/config\") "
      "(literal \"/Users/u/proj/.git\") (literal \"/Users/u/proj/.git/commondir\") "
      "(literal \"/Users/u/proj/.git/config.worktree\"))\n";
  // Arguments: the root, the repository git paths, the protected list, the home, the tool flag and
  // the read inputs; false picks the exec profile.
  EXPECT_EQ(build_sandbox_profile_with("/Users/u/proj", repo, {repo}, "/Users/u", false, {}), expected);
}

// The extra folder joins the read list but not the writes. Project tool files come from the
// folders between the home and the root, nearest first (src/app, then src). The inputs are
// filtered: the duplicate, /opt/mise outside the home, the folder under Documents and
// /etc/gitconfig are dropped. Both git paths get write lines. The deny line protects hooks and
// config of the common path and adds literals for worktrees, the worktree folder, and its
// commondir and config.worktree.
TEST(SandboxProfile, ToolProfileOfASubfolderOfALinkedWorktree) {
  const GitPaths repo{"/Users/u/main/.git/worktrees/app", "/Users/u/main/.git"};
  ReadInputs inputs;
  inputs.dirs = {"/Users/u/.local/share/mise/installs", "/opt/mise", "/Users/u/Documents/tools",
                 "/Users/u/.local/share/mise/installs"};
  inputs.files = {"/Users/u/.gitignore_global", "/etc/gitconfig"};
  inputs.extra = "/Users/u/src/app";
  const std::string expected =
      "(version 1)\n"
      "(allow default)\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/Users/u/src/app/web\"))\n"
      "(allow file-write* (subpath \"/Users/u/main/.git/worktrees/app\"))\n"
      "(allow file-write* (subpath \"/Users/u/main/.git\"))\n" +
      kFixedWrites + "(allow file-write* " + kCaches + ")\n" + "(deny file-read* " + kPrivates + ")\n" +
      "(allow file-read-metadata " + kPrivates + ")\n" + "(deny file-read* (subpath \"/Users/u\"))\n" +
      "(allow file-read-metadata (subpath \"/Users/u\"))\n" + "(allow file-read* " + kToolHomeFilters +
      project_files("/Users/u/src/app") + project_files("/Users/u/src") +
      " (subpath \"/Users/u/.local/share/mise/installs\") (literal \"/Users/u/.gitignore_global\"))\n" +
      "(allow file-read* (subpath \"/Users/u/src/app/web\") (subpath \"/Users/u/main/.git/worktrees/app\") "
      "(subpath \"/Users/u/main/.git\") (subpath \"/Users/u/src/app\"))\n" +
      "(deny file-read* " + kSecrets + ")\n" + "(deny file-read* " + kCredentials + ")\n" +
      "(deny file-read-metadata " + kSecrets + " " + kCredentials + ")\n" + "(deny network*)\n" +
      "(deny file-write* (subpath \"/Users/u/main/.git/hooks\") (literal \"/Users/u/main/.git/config\") "
      "(literal \"/Users/u/main/.git\") (literal \"/Users/u/main/.git/commondir\") "
      "(literal \"/Users/u/main/.git/config.worktree\") (literal \"/Users/u/main/.git/worktrees\") "
      "(literal \"/Users/u/main/.git/worktrees/app\") (literal "
      "\"/Users/u/main/.git/worktrees/app/commondir\") "
      "(literal \"/Users/u/main/.git/worktrees/app/config.worktree\"))\n";
  EXPECT_EQ(build_sandbox_profile_with("/Users/u/src/app/web", repo, {repo}, "/Users/u", true, inputs),
            expected);
}

TEST(SandboxProfile, PathsWithQuotesAndBackslashesAreEscapedAndLinesFollowTheProtectedList) {
  // No repository; two protected entries, one of them empty (skipped); a folder outside the home
  // directory (no project tool files) whose name needs escaping.
  const std::vector<GitPaths> protected_dirs = {{"", ""}, {"/srv/we\"ird\\dir/.git", ""}};
  // Each quote and backslash in the root gets a backslash in every filter. The deny line comes
  // from the protected list even though no repository is given, so there is no git write line.
  const std::string root = "/srv/we\"ird\\dir";
  const std::string expected =
      "(version 1)\n"
      "(allow default)\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/srv/we\\\"ird\\\\dir\"))\n" +
      kFixedWrites + "(allow file-write* " + kCaches + ")\n" + "(deny file-read* " + kPrivates + ")\n" +
      "(allow file-read-metadata " + kPrivates + ")\n" + "(deny file-read* (subpath \"/Users/u\"))\n" +
      "(allow file-read-metadata (subpath \"/Users/u\"))\n" + "(allow file-read* " + kToolHomeFilters +
      ")\n" + "(allow file-read* (subpath \"/srv/we\\\"ird\\\\dir\"))\n" + "(deny file-read* " + kSecrets +
      ")\n" + "(deny file-read* " + kCredentials + ")\n" + "(deny file-read-metadata " + kSecrets + " " +
      kCredentials + ")\n" + "(deny network*)\n" +
      "(deny file-write* (subpath \"/srv/we\\\"ird\\\\dir/.git/hooks\") "
      "(literal \"/srv/we\\\"ird\\\\dir/.git/config\") (literal \"/srv/we\\\"ird\\\\dir/.git\") "
      "(literal \"/srv/we\\\"ird\\\\dir/.git/commondir\") "
      "(literal \"/srv/we\\\"ird\\\\dir/.git/config.worktree\"))\n";
  EXPECT_EQ(build_sandbox_profile_with(root, std::nullopt, protected_dirs, "/Users/u", true, {}), expected);
}

// "(deny network*)\n" is 16 characters, so the text right after it must be the git deny line, and
// the profile ends with a newline.
TEST(SandboxProfile, OnlyTheToolProfileDeniesTheNetworkAndItEndsTheRulesBeforeTheGitLines) {
  const GitPaths repo{"/Users/u/p/.git", ""};
  const auto exec = build_sandbox_profile_with("/Users/u/p", repo, {repo}, "/Users/u", false, {});
  const auto tool = build_sandbox_profile_with("/Users/u/p", repo, {repo}, "/Users/u", true, {});
  EXPECT_EQ(exec.find("network"), std::string::npos);
  const auto at = tool.find("(deny network*)\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(tool.substr(at + 16, 18), "(deny file-write* ");
  EXPECT_EQ(tool.back(), '\n');
}

// sbq wraps its input in double quotes and puts a backslash before each quote and backslash.
// sb_sub joins prefix and entry without adding a slash, with one space between filters and none at
// the ends.
TEST(SandboxProfile, Quoting) {
  EXPECT_EQ(sbq("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(sbq("x\"y\\z"), "\"x\\\"y\\\\z\"");
  EXPECT_EQ(sbq("\\\""), "\"\\\\\\\"\"");
  EXPECT_EQ(sbq(""), "\"\"");
  const std::array<std::string_view, 2> entries = {".ssh", "Library/Application Support/x\"y"};
  EXPECT_EQ(sb_sub("/h/", entries),
            "(subpath \"/h/.ssh\") (subpath \"/h/Library/Application Support/x\\\"y\")");
}

// literal_path drops trailing and repeated slashes and resolves . and .. lexically, stopping at
// the root and leaving relative paths relative. within then compares whole components, so /a/bc is
// not inside /a/b, while equal paths are.
TEST(SandboxProfile, LiteralPathAndWithin) {
  const std::map<std::string, std::string> literals = {
      {"/a/b/", "/a/b"}, {"/", "/"}, {"//", "/"}, {"/a//b/../c/.", "/a/c"}, {"a/b//", "a/b"}, {"/..", "/"},
  };
  for (const auto& [path, literal] : literals) EXPECT_EQ(literal_path(path), literal) << path;

  struct Case {
    const char* child;
    const char* parent;
    bool within;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/", "/a/b", true},     {"/a/b/c", "/a/b", true},
      {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},       {"/x", "/", true},
      {"/", "/", true},         {"/a/b/../c", "/a/c", true}, {"/a/b", "/a/b/..", true},
      {"/ab", "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(within(c.child, c.parent), c.within) << c.child << " in " << c.parent;
}

// In both modes read_guard refuses the home, its ancestors, the private folders and the folders
// that hold them; the true flag also admits paths outside the home, a sibling sharing the prefix,
// and paths inside a private folder.
TEST(SandboxProfile, ReadGuard) {
  struct Case {
    const char* path;
    bool strict;
    bool not_strict;
  } cases[] = {
      {"/Users/u", false, false},                 // the home directory itself
      {"/Users", false, false},                   // an ancestor
      {"/", false, false},                        // the root
      {"/Users/u/proj", true, true},              // a folder in the home directory
      {"/Users/u/Documents", false, false},       // a private folder
      {"/Users/u/Documents/proj", true, false},   // inside a private folder
      {"/Users/u/Library", false, false},         // above private folders
      {"/Users/u/Library/Caches/x", true, true},  // beside them
      {"/opt/tools", true, false},                // outside the home directory
      {"/Users/uu", true, false},                 // a sibling sharing the prefix
      {"/Users/u/Library/Application Support", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_guard("/Users/u", c.path, true), c.strict) << c.path;
    EXPECT_EQ(read_guard("/Users/u", c.path, false), c.not_strict) << c.path;
  }
  // dedupe keeps the first copy of each entry that passes the non-strict guard, in order;
  // "/Users/u/a/" differs from "/Users/u/a" as text, so both stay.
  EXPECT_EQ(dedupe({"/Users/u/a", "/opt/b", "/Users/u/a", "/Users/u/Desktop/c", "/Users/u/b", "/Users/u/a/"},
                   "/Users/u"),
            (std::vector<std::string>{"/Users/u/a", "/Users/u/b", "/Users/u/a/"}));
}

// A root twenty levels below the home: the walk starts at the root's parent d1..d19 and stops
// after sixteen folders at d1..d4, with 12 files each, so 43 + 16 × 12 = 235 entries.
TEST(SandboxProfile, ProjectToolFilesOfTheNearestSixteenFoldersBelowTheHomeDirectory) {
  std::string root = "/Users/u";
  for (int i = 1; i <= 20; ++i) root += "/d" + std::to_string(i);
  const auto allowed = tool_allow(root, "/Users/u", {});
  ASSERT_EQ(allowed.dirs.size(), 43u + 16u * 12u);
  EXPECT_EQ(allowed.dirs[0], "/Users/u/.gitconfig");
  EXPECT_EQ(allowed.dirs[42], "/Users/u/.local/bin");
  std::string dir = "/Users/u";
  for (int i = 1; i <= 19; ++i) dir += "/d" + std::to_string(i);
  EXPECT_EQ(allowed.dirs[43], dir + "/mise.toml");
  EXPECT_EQ(allowed.dirs[43 + 11], dir + "/.python-version");
  std::string last = "/Users/u/d1/d2/d3/d4";
  EXPECT_EQ(allowed.dirs[43 + 15 * 12], last + "/mise.toml");
  EXPECT_EQ(allowed.dirs.back(), last + "/.python-version");
  EXPECT_TRUE(allowed.files.empty());

  // A folder directly in the home directory: none (the walk starts at the home directory).
  EXPECT_EQ(tool_allow("/Users/u/p", "/Users/u", {}).dirs.size(), 43u);
  // The home directory itself, a folder above it and one outside it: none.
  for (const char* r : {"/Users/u", "/Users", "/", "/srv/p/q"}) {
    EXPECT_EQ(tool_allow(r, "/Users/u", {}).dirs.size(), 43u) << r;
  }
  // Two levels down: only the one folder between.
  const auto two = tool_allow("/Users/u/a/b", "/Users/u", {});
  // From /Users/u/a/b only /Users/u/a lies strictly between, adding 12 entries to the 43;
  // .config/mise is its sixth.
  ASSERT_EQ(two.dirs.size(), 55u);
  EXPECT_EQ(two.dirs[43], "/Users/u/a/mise.toml");
  EXPECT_EQ(two.dirs[48], "/Users/u/a/.config/mise");
}

// Input dirs are cut at 64, in order. Files are cut at 32 and at what the dirs leave of 64: 40
// dirs leave 24 files, 3 dirs allow the full 32, and 64 dirs leave none. /srv/p is outside the
// home, so no project files are added.
TEST(SandboxProfile, ToolInputsAreFilteredAndCut) {
  ReadInputs inputs;
  for (int i = 0; i < 70; ++i) inputs.dirs.push_back("/Users/u/t" + std::to_string(i));
  for (int i = 0; i < 40; ++i) inputs.files.push_back("/Users/u/f" + std::to_string(i));
  auto allowed = tool_allow("/srv/p", "/Users/u", inputs);
  ASSERT_EQ(allowed.dirs.size(), 43u + 64u);
  EXPECT_EQ(allowed.dirs[43], "/Users/u/t0");
  EXPECT_EQ(allowed.dirs.back(), "/Users/u/t63");
  EXPECT_TRUE(allowed.files.empty());

  inputs.dirs.resize(40);
  allowed = tool_allow("/srv/p", "/Users/u", inputs);
  EXPECT_EQ(allowed.dirs.size(), 43u + 40u);
  ASSERT_EQ(allowed.files.size(), 24u);
  EXPECT_EQ(allowed.files.back(), "/Users/u/f23");

  inputs.dirs.resize(3);
  allowed = tool_allow("/srv/p", "/Users/u", inputs);
  ASSERT_EQ(allowed.files.size(), 32u);
  EXPECT_EQ(allowed.files.back(), "/Users/u/f31");

  // Rejected entries do not count against the limits.
  inputs.dirs = {"/opt/a", "/Users/u/Documents/x", "/Users/u/ok", "/Users/u/ok"};
  inputs.files = {"/etc/gitconfig", "/Users/u/.gitignore"};
  allowed = tool_allow("/srv/p", "/Users/u", inputs);
  EXPECT_EQ(allowed.dirs.back(), "/Users/u/ok");
  // Of the four dirs only one /Users/u/ok survives: /opt/a is outside the home, the Documents
  // entry is in a private folder, and the second ok is a duplicate.
  EXPECT_EQ(allowed.dirs.size(), 44u);
  EXPECT_EQ(allowed.files, std::vector<std::string>{"/Users/u/.gitignore"});
}

// reopen lists the root as given, then the repository paths: the second only when it differs after
// normalization, and neither when the first is empty. Last comes the extra folder, unless it
// equals the root, lies above the home or holds private folders; an extra folder outside the home
// is kept.
TEST(SandboxProfile, Reopen) {
  const GitPaths plain{"/Users/u/p/.git", ""};
  const GitPaths linked{"/Users/u/m/.git/worktrees/w", "/Users/u/m/.git/"};
  const GitPaths same{"/Users/u/m/.git", "/Users/u/m/.git/"};
  struct Case {
    std::optional<GitPaths> repo;
    std::optional<std::string> extra;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {"/Users/u/p/"}},
      {GitPaths{"", "/x"}, std::nullopt, {"/Users/u/p/"}},
      {plain, std::nullopt, {"/Users/u/p/", "/Users/u/p/.git"}},
      {linked, std::nullopt, {"/Users/u/p/", "/Users/u/m/.git/worktrees/w", "/Users/u/m/.git/"}},
      {same, std::nullopt, {"/Users/u/p/", "/Users/u/m/.git"}},
      {std::nullopt, "/Users/u/top", {"/Users/u/p/", "/Users/u/top"}},
      {std::nullopt, "/Users/u/p", {"/Users/u/p/"}},        // the folder itself
      {std::nullopt, "/Users", {"/Users/u/p/"}},            // above the home directory
      {std::nullopt, "/Users/u/Library", {"/Users/u/p/"}},  // holds private folders
      {std::nullopt, "/srv/top", {"/Users/u/p/", "/srv/top"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reopen("/Users/u/p/", c.repo, "/Users/u", c.extra), c.expected) << c.extra.value_or("-");
  }
}

// An empty first path gives no line. Otherwise a trailing slash is dropped, and when both paths
// are then the same, the line covers hooks, config, the folder, commondir and config.worktree of
// that one path.
TEST(SandboxProfile, GitDenyLine) {
  EXPECT_EQ(git_deny_line({"", "/r/.git"}), std::nullopt);
  EXPECT_EQ(
      git_deny_line({"/r/.git/", ""}),
      "(deny file-write* (subpath \"/r/.git/hooks\") (literal \"/r/.git/config\") (literal \"/r/.git\") "
      "(literal \"/r/.git/commondir\") (literal \"/r/.git/config.worktree\"))");
  EXPECT_EQ(
      git_deny_line({"/r/.git", "/r/.git/"}),
      "(deny file-write* (subpath \"/r/.git/hooks\") (literal \"/r/.git/config\") (literal \"/r/.git\") "
      "(literal \"/r/.git/commondir\") (literal \"/r/.git/config.worktree\"))");
  EXPECT_EQ(git_deny_line({"/r/.git/modules/s", "/r/.git/modules/s"}),
            "(deny file-write* (subpath \"/r/.git/modules/s/hooks\") (literal \"/r/.git/modules/s/config\") "
            "(literal \"/r/.git/modules/s\") (literal \"/r/.git/modules/s/commondir\") "
            "(literal \"/r/.git/modules/s/config.worktree\"))");
}

// A made-up file system: canonical folders and the symbolic links among them.
struct FakeFs {
  std::map<std::string, std::string> links;  // link path -> target text
  std::vector<std::string> missing;          // paths whose lstat fails
  std::vector<std::string> uncanonical;      // folders whose canonical form differs
  // fs() captures this, so the FakeFs must outlive the returned LinkFs. The first function maps
  // each uncanonical folder below /elsewhere and every other path to itself. The second acts as
  // lstat: no entry for missing paths, a link with its target text for keys of links, and a plain
  // entry for anything else.
  LinkFs fs() const {
    return LinkFs{
        [this](const std::string& p) -> std::optional<std::string> {
          for (const auto& u : uncanonical)
            if (p == u) return "/elsewhere" + p;
          return p;
        },
        [this](const std::string& p) -> std::optional<LinkFs::Entry> {
          for (const auto& m : missing)
            if (p == m) return std::nullopt;
          auto it = links.find(p);
          if (it == links.end()) return LinkFs::Entry{};
          return LinkFs::Entry{true, it->second};
        },
    };
  }
};

// link_followable refuses paths in the root, in a repository folder, in writable caches and in
// temporary folders, and accepts others, inside the home or not; /Users/u/tmp is an ordinary home
// folder.
TEST(SandboxProfile, LinkFollowable) {
  const std::vector<std::string> repo = {"/srv/m/.git"};
  struct Case {
    const char* path;
    bool followable;
  } cases[] = {
      {"/Users/u/.local/share/mise", true},
      {"/Users/u/p/link", false},
      {"/Users/u/p", false},
      {"/srv/m/.git/x", false},
      {"/Users/u/.cache/mise", false},
      {"/Users/u/go/pkg/x", false},
      {"/Users/u/go/bin", true},
      {"/tmp/x", false},
      {"/private/var/folders/a", false},
      {"/var/folders", false},
      {"/opt/tools", true},
      {"/Users/u/tmp", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_followable("/Users/u", "/Users/u/p", repo, c.path), c.followable) << c.path;
  }
}

// follow_link normalizes the path, resolves a relative target against the link's folder (/Users/u
// plus ../../opt/volta gives /opt/volta) and follows chains of at most eight links. It gives
// nothing when a link in the chain is not followable, when lstat fails, when the folder's
// canonical form differs, on a loop, or when the chain needs more links.
TEST(SandboxProfile, FollowLink) {
  FakeFs fake;
  fake.links = {
      {"/Users/u/.nvm", "/opt/nvm"},           // absolute target
      {"/Users/u/.volta", "../../opt/volta"},  // relative to the link's folder
      {"/Users/u/chain1", "chain2"},           // a chain of links
      {"/Users/u/chain2", "/Users/u/chain3"},
      {"/Users/u/chain3", "/opt/end"},
      {"/Users/u/p/inside", "/opt/x"},        // inside the folder: the process could rewrite it
      {"/Users/u/.cache/mise", "/opt/mise"},  // in a writable cache
      {"/Users/u/loop", "/Users/u/loop"},     // never ends
      {"/opt/x1", "/opt/x2"},
  };
  // Links /opt/x2 to /opt/x9 each point one further, so /opt/x10 is a plain entry.
  for (int i = 2; i <= 9; ++i) fake.links["/opt/x" + std::to_string(i)] = "/opt/x" + std::to_string(i + 1);
  fake.missing = {"/Users/u/gone"};
  fake.uncanonical = {"/Users/u/linked-parent"};
  const auto fs = fake.fs();
  struct Case {
    const char* path;
    std::optional<std::string> result;
  } cases[] = {
      {"/Users/u/plain", "/Users/u/plain"},
      {"/Users/u//plain/", "/Users/u/plain"},
      {"/Users/u/.nvm", "/opt/nvm"},
      {"/Users/u/.volta", "/opt/volta"},
      {"/Users/u/chain1", "/opt/end"},
      {"/Users/u/p/inside", std::nullopt},
      {"/Users/u/.cache/mise", std::nullopt},
      {"/Users/u/loop", std::nullopt},
      {"/Users/u/gone", std::nullopt},
      {"/Users/u/linked-parent/x", std::nullopt},
      {"/opt/x2", "/opt/x10"},    // eight links: followed
      {"/opt/x1", std::nullopt},  // nine links: too many
  };
  // From x2 the chain to x10 takes eight links and is followed; from x1 it takes nine and is
  // refused, as is the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(follow_link("/Users/u", "/Users/u/p", {}, c.path, fs), c.result) << c.path;
  }
}

}  // namespace
}  // namespace skw
