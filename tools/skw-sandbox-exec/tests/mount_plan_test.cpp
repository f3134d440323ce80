/*
 * Tests plan_sandbox against fake file systems built from maps, along with host_aliases and the
 * readable and present queries. Each profile gets the required header added by plan_of. Each
 * expectation is the complete mount list in order: base mounts, then named paths in tree order,
 * then read-only remounts. The fake probe reports only the paths listed for a test, so it shows
 * which named paths get no mount because they do not exist.
 */
#include "tools/skw-sandbox-exec/src/mount_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace skw::sandbox_exec {

void PrintTo(const Mount& m, std::ostream* os) {
  // The names follow MountKind's order, because the enum's value is the index.
  static const char* const kNames[] = {"bind",  "ro_bind",    "dev_bind", "proc",
                                       "tmpfs", "empty_file", "symlink",  "remount_ro"};
  *os << kNames[static_cast<int>(m.kind)] << ' ' << m.path;
  if (!m.link_target.empty()) *os << " -> " << m.link_target;
}

namespace {

using K = MountKind;

// Canonical entries, with no link before the last component.
const PathInfo kDir{PathInfo::Kind::directory, true, {}};
const PathInfo kFile{PathInfo::Kind::other, true, {}};

// A file system made of the listed paths only.
PathProbe fake_fs(std::map<std::string, PathInfo> entries) {
  // Any path not listed comes back as missing.
  return [entries = std::move(entries)](const std::string& path) {
    auto it = entries.find(path);
    return it == entries.end() ? PathInfo{} : it->second;
  };
}

Plan plan_of(const std::string& rules, std::map<std::string, PathInfo> fs,
             std::optional<std::string> tmpdir = std::nullopt) {
  // A parse failure fails the test, and planning then runs on an empty profile.
  auto profile = parse_profile("(version 1)\n(allow default)\n" + rules);
  EXPECT_TRUE(profile) << profile.error();
  return plan_sandbox(profile ? *profile : Profile{}, PlanInputs{std::move(tmpdir), fake_fs(std::move(fs))});
}

// The base that a profile starting with (deny file-write*) produces.
const std::vector<Mount> kReadOnlyBase{
    {K::ro_bind, "/", {}}, {K::dev_bind, "/dev", {}}, {K::proc, "/proc", {}}};

std::vector<Mount> with_base(std::vector<Mount> rest, std::vector<Mount> base = kReadOnlyBase) {
  // Appends rest after the base mounts.
  base.insert(base.end(), rest.begin(), rest.end());
  return base;
}

TEST(MountPlan, FolderWithProtectedGitMetadataAndHiddenKeys) {
  // Tree order puts /h/.ssh before /w, and .git/config before .git/hooks. The metadata allow
  // leaves .ssh hidden. .ssh gets a remount because the root is read-only.
  const auto plan = plan_of(
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/w/dir\"))\n"
      "(deny file-read* (subpath \"/h/.ssh\"))\n"
      "(allow file-read-metadata (subpath \"/h/.ssh\"))\n"
      "(deny network*)\n"
      "(deny file-write* (subpath \"/w/dir/.git/hooks\") (literal \"/w/dir/.git/config\") (literal "
      "\"/w/dir/.git\") (literal \"/w/dir/.git/commondir\") (literal \"/w/dir/.git/config.worktree\"))\n",
      {{"/w/dir", kDir},
       {"/h/.ssh", kDir},
       {"/w/dir/.git", kDir},
       {"/w/dir/.git/hooks", kDir},
       {"/w/dir/.git/config", kFile}});
  // The single (deny network*) rule decides.
  EXPECT_TRUE(plan.unshare_net);
  // .git itself stays writable inside but becomes a mount point, so it cannot be renamed or removed;
  // the missing commondir and config.worktree get no mount.
  EXPECT_EQ(plan.mounts, with_base({{K::tmpfs, "/h/.ssh", {}},
                                    {K::bind, "/w/dir", {}},
                                    {K::bind, "/w/dir/.git", {}},
                                    {K::ro_bind, "/w/dir/.git/config", {}},
                                    {K::ro_bind, "/w/dir/.git/hooks", {}},
                                    {K::remount_ro, "/h/.ssh", {}}}));
}

TEST(MountPlan, HiddenHomeWithToolsCachesLinksAndAFolderInside) {
  // /h/.cache and /h/.npm stay writable but unreadable, so they become tmpfs mounts without a
  // remount. /h/Documents matches /h and gets no mount. .ssh and .npmrc are already hidden by /h.
  // The .nvm link is recreated.
  const auto plan = plan_of(
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/h/Documents/p\"))\n"
      "(allow file-write* (subpath \"/h/.npm\") (subpath \"/h/.cache\"))\n"
      "(deny file-read* (subpath \"/h/Documents\"))\n"
      "(deny file-read* (subpath \"/h\"))\n"
      "(allow file-read* (subpath \"/h/.nvm\") (subpath \"/h/.cache/mise\") (subpath \"/h/.volta\") "
      "(literal \"/h/.gitconfig\"))\n"
      "(allow file-read* (subpath \"/h/Documents/p\"))\n"
      "(deny file-read* (subpath \"/h/.ssh\") (subpath \"/h/.npmrc\"))\n",
      {{"/h", kDir},
       {"/h/Documents", kDir},
       {"/h/Documents/p", kDir},
       {"/h/.npm", kDir},
       {"/h/.cache", kDir},
       {"/h/.cache/mise", kDir},
       {"/h/.nvm", {PathInfo::Kind::symlink, true, "/opt/nvm"}},
       {"/h/.gitconfig", kFile},
       {"/h/.ssh", kDir},
       {"/h/.npmrc", kFile}});
  // No network rule, so allow default keeps the network.
  EXPECT_FALSE(plan.unshare_net);
  EXPECT_EQ(plan.mounts, with_base({{K::tmpfs, "/h", {}},
                                    {K::tmpfs, "/h/.cache", {}},
                                    {K::bind, "/h/.cache/mise", {}},
                                    {K::ro_bind, "/h/.gitconfig", {}},
                                    {K::tmpfs, "/h/.npm", {}},
                                    {K::symlink, "/h/.nvm", "/opt/nvm"},
                                    {K::bind, "/h/Documents/p", {}},
                                    {K::remount_ro, "/h", {}}}));
}

TEST(MountPlan, CredentialFilesBecomeEmptyAndLinksOutsideHidingFoldersStay) {
  // Without a write deny the root is writable. The literal .npmrc becomes empty. The .netrc link
  // stays, since its folder is readable. gcloud is skipped as non-canonical.
  const auto plan = plan_of(
      "(deny file-read* (literal \"/h/.npmrc\") (subpath \"/h/.netrc\") (subpath \"/h/.aws\") (subpath "
      "\"/h/.config/gcloud\"))\n",
      {{"/h/.npmrc", kFile},
       {"/h/.netrc", {PathInfo::Kind::symlink, true, "dots/netrc"}},
       {"/h/.aws", kDir},
       {"/h/.config/gcloud", {PathInfo::Kind::directory, false, {}}}});
  // The base for a profile that never denies writes.
  const std::vector<Mount> writable_base{
      {K::bind, "/", {}}, {K::dev_bind, "/dev", {}}, {K::proc, "/proc", {}}};
  // Hiding in a writable place keeps the tmpfs writable, as writes there are allowed.
  EXPECT_EQ(plan.mounts,
            with_base({{K::tmpfs, "/h/.aws", {}}, {K::empty_file, "/h/.npmrc", {}}}, writable_base));
}

TEST(MountPlan, MacSystemFoldersApplyToTheirStandIns) {
  // /private/tmp also applies to /tmp; /private/var/folders to /var/tmp and the given tmpdir. The
  // /dev filter is skipped, and the literal makes /tmp/keep read-only.
  const auto plan = plan_of(
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/private/tmp\") (subpath \"/private/var/folders\") (subpath \"/dev\"))\n"
      "(deny file-write* (literal \"/private/tmp/keep\"))\n",
      {{"/tmp", kDir}, {"/tmp/keep", kFile}, {"/var/tmp", kDir}, {"/run/user/5", kDir}}, "/run/user/5");
  EXPECT_EQ(plan.mounts, with_base({{K::bind, "/run/user/5", {}},
                                    {K::bind, "/tmp", {}},
                                    {K::ro_bind, "/tmp/keep", {}},
                                    {K::bind, "/var/tmp", {}}}));
}

TEST(MountPlan, GitProbeProfileNeedsOnlyTheBase) {
  // The /dev/null rule falls under /dev and is skipped; forms need no space between them.
  const auto plan = plan_of("(deny file-write*)(allow file-write* (literal \"/dev/null\"))(deny network*)",
                            {{"/dev/null", kFile}});
  EXPECT_TRUE(plan.unshare_net);
  EXPECT_EQ(plan.mounts, kReadOnlyBase);
}

TEST(MountPlan, TheLastMatchingRuleDecides) {
  // Every case plans against this same file system.
  const std::map<std::string, PathInfo> fs{{"/a", kDir}, {"/a/b", kDir}, {"/f", kFile}};
  struct Case {
    std::string rules;
    std::vector<Mount> mounts;
    bool unshare_net;
  } cases[] = {
      {"(deny file-read* (subpath \"/a\"))(allow file-read* (subpath \"/a\"))",
       with_base({}, {{K::bind, "/", {}}, {K::dev_bind, "/dev", {}}, {K::proc, "/proc", {}}}), false},
      {"(deny file-write*)(allow file-read* (subpath \"/a\"))(deny file-read* (subpath \"/a\"))",
       with_base({{K::tmpfs, "/a", {}}, {K::remount_ro, "/a", {}}}), false},
      {"(deny file-write*)(deny file-read* (subpath \"/a\"))(allow file-read* (subpath \"/a/b\"))",
       with_base({{K::tmpfs, "/a", {}}, {K::ro_bind, "/a/b", {}}, {K::remount_ro, "/a", {}}}), false},
      {"(deny file-write*)(allow file-read* (subpath \"/a/b\"))(deny file-read* (subpath \"/a\"))",
       with_base({{K::tmpfs, "/a", {}}, {K::remount_ro, "/a", {}}}), false},
      {"(deny file-write*)(allow file-write* (subpath \"/a\"))(deny file-write* (literal \"/a/b\"))",
       with_base({{K::bind, "/a", {}}, {K::bind, "/a/b", {}}}), false},
      {"(deny file-write*)(deny file-read-data (literal \"/f\"))(allow file-read* (literal \"/f\"))",
       kReadOnlyBase, false},
      {"(deny file-write*)(allow file-read* (literal \"/f\"))(deny file-read-data (literal \"/f\"))",
       with_base({{K::empty_file, "/f", {}}}), false},
      {"(deny file-write*)(deny file-read-metadata (subpath \"/a\"))", kReadOnlyBase, false},
      {"(deny file-write*)(deny network*)(allow network*)", kReadOnlyBase, false},
      {"(deny file-write*)(allow network*)(deny network*)", kReadOnlyBase, true},
  };
  // SCOPED_TRACE marks any failure with its rules.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    const auto plan = plan_of(c.rules, fs);
    EXPECT_EQ(plan.mounts, c.mounts);
    EXPECT_EQ(plan.unshare_net, c.unshare_net);
  }
}

TEST(MountPlan, HostAliases) {
  const std::optional<std::string> tmpdir = "/run/t";
  struct Case {
    std::string path;
    std::vector<std::string> aliases;
  } cases[] = {
      {"/private/tmp", {"/private/tmp", "/tmp"}},
      {"/private/tmp/x/y", {"/private/tmp/x/y", "/tmp/x/y"}},
      {"/private/tmpx", {"/private/tmpx"}},
      {"/private/var/folders", {"/private/var/folders", "/var/tmp", "/run/t"}},
      {"/private/var/folders/ab/T", {"/private/var/folders/ab/T", "/var/tmp/ab/T", "/run/t/ab/T"}},
      {"/private/etc/hosts", {"/private/etc/hosts", "/etc/hosts"}},
      {"/private", {"/private"}},
      {"/tmp", {"/tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host_aliases(c.path, tmpdir), c.aliases);
  }
  EXPECT_EQ(host_aliases("/private/var/folders/a", std::nullopt),
            (std::vector<std::string>{"/private/var/folders/a", "/var/tmp/a"}));
}

TEST(MountPlan, ReadableFollowsTheDeepestMount) {
  // A hand-built plan, so the queries are tested apart from planning.
  Plan plan;
  plan.mounts = with_base({{K::tmpfs, "/h", {}},
                           {K::ro_bind, "/h/tools", {}},
                           {K::empty_file, "/h/tools/key", {}},
                           {K::symlink, "/h/ln", "/opt"},
                           {K::remount_ro, "/h", {}}});
  struct Case {
    std::string path;
    bool readable;
    bool present;
  } cases[] = {{"/usr/bin/env", true, true},   {"/h", false, true},           {"/h/x", false, false},
               {"/h/tools/bin/t", true, true}, {"/h/tools/key", false, true}, {"/h/tools-x", false, false},
               {"/h/ln", true, true},          {"/h/ln/x", false, false},     {"/dev/null", true, true}};
  // Both queries are checked for every path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plan.readable(c.path), c.readable);
    EXPECT_EQ(plan.present(c.path), c.present);
  }
}

}  // namespace
}  // namespace skw::sandbox_exec
