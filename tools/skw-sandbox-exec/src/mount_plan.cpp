/*
 * Turns a parsed profile into a Plan of bwrap mounts and answers visibility questions about that
 * Plan. plan_sandbox expands every filter path to its host aliases and collects the named paths in
 * tree order, so parents come first. It decides read and write access for each path by the last
 * matching rule. A mount is emitted only where that access differs from what the nearest already
 * decided folder gives below it. Plan::readable and Plan::present look at the deepest mount
 * covering a path, with later mounts at the same path winning.
 */
#include "tools/skw-sandbox-exec/src/mount_plan.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace skw::sandbox_exec {
namespace {

// Both flags default to true because the profile starts with (allow default).
struct Access {
  bool read = true;
  bool write = true;
  bool operator==(const Access&) const = default;
};

// Example: "/a/b" gives "/a", and both "/a" and "a" give "/".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// Parents sort before their children and a folder's whole subtree comes before its next sibling:
// "/" compares lower than every other byte.
bool tree_order(const std::string& a, const std::string& b) {
  // '/' gets key 0 and every other byte gets its value plus 1. Example: "/a/b" now sorts before
  // "/a-x", even though '-' is below '/' as a plain byte, so a folder's children stay together.
  const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

// file_read_metadata is neither read nor write here, so such rules never change a decision.
bool is_read(Operation op) { return op == Operation::file_read_all || op == Operation::file_read_data; }

// A literal filter applies only when deciding for the path itself; for what lies below a path,
// only subpath filters reach.
bool matches(const Rule& rule, const std::string& path, bool self) {
  if (rule.filters.empty()) return true;
  for (const auto& filter : rule.filters) {
    if (filter.kind == FilterKind::subpath ? path_within(path, filter.path) : self && path == filter.path)
      return true;
  }
  return false;
}

// `self`: the decision for the path itself. Otherwise the decision for anything below it that no
// rule names on its own, which is what a mount of the path decides.
Access decide(const std::vector<Rule>& rules, const std::string& path, bool self) {
  // Every matching rule overwrites the flags it covers, so the last matching rule wins for each
  // flag.
  Access access;
  for (const auto& rule : rules) {
    if (!matches(rule, path, self)) continue;
    if (is_read(rule.operation)) access.read = rule.action == Action::allow;
    if (rule.operation == Operation::file_write_all) access.write = rule.action == Action::allow;
  }
  return access;
}

MountKind folder_mount(Access access) {
  // An unreadable folder is hidden behind an empty tmpfs.
  if (!access.read) return MountKind::tmpfs;
  return access.write ? MountKind::bind : MountKind::ro_bind;
}

}  // namespace

bool path_within(const std::string& child, const std::string& parent) {
  // Every absolute path lies under "/"; otherwise the prefix must end at a '/', so "/a-x" is not
  // within "/a".
  if (parent == "/") return !child.empty() && child[0] == '/';
  return child.size() >= parent.size() && child.compare(0, parent.size(), parent) == 0 &&
         (child.size() == parent.size() || child[parent.size()] == '/');
}

PathInfo probe_host_path(const std::string& path) {
  PathInfo info;
  struct stat st {};
  // A failed lstat leaves the default: missing.
  if (::lstat(path.c_str(), &st) != 0) return info;
  if (S_ISLNK(st.st_mode)) {
    info.kind = PathInfo::Kind::symlink;
    std::string target(PATH_MAX, '\0');
    // readlink does not null-terminate; n is the byte count, and a failure gives an empty target.
    const auto n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    info.link_target = std::move(target);
  } else {
    info.kind = S_ISDIR(st.st_mode) ? PathInfo::Kind::directory : PathInfo::Kind::other;
  }
  const auto parent = parent_of(path);
  // A path is canonical when its parent resolves to itself, meaning no earlier component is a
  // link.
  info.canonical = path == "/" || real_path(parent) == parent;
  return info;
}

std::vector<std::string> host_aliases(const std::string& path, const std::optional<std::string>& tmpdir) {
  std::vector<std::string> out{path};
  const auto add = [&](const std::string& from, const std::string& to) {
    if (!path_within(path, from) || to.empty()) return;
    // Example: with from "/private/var/folders" and to "/run/t", "/private/var/folders/ab" becomes
    // "/run/t/ab".
    const auto alias = to == "/" ? (path.size() == from.size() ? "/" : path.substr(from.size()))
                                 : to + path.substr(from.size());
    // Duplicate aliases are dropped so each path is named once.
    if (std::find(out.begin(), out.end(), alias) == out.end()) out.push_back(alias);
  };
  add("/private/tmp", "/tmp");
  add("/private/var/folders", "/var/tmp");
  if (tmpdir) add("/private/var/folders", *tmpdir);
  add("/private/etc", "/etc");
  return out;
}

const Mount* Plan::deepest_covering(const std::string& path) const {
  const Mount* deepest = nullptr;
  for (const auto& mount : mounts) {
    // remount_ro only changes a mount's flags, not what lies at the path, so it never counts as
    // covering.
    if (mount.kind == MountKind::remount_ro || !path_within(path, mount.path)) continue;
    // ">=" lets a later mount at the same path win, as bwrap's later mounts sit over earlier ones.
    if (!deepest || mount.path.size() >= deepest->path.size()) deepest = &mount;
  }
  return deepest;
}

bool Plan::present(const std::string& path) const {
  const Mount* deepest = deepest_covering(path);
  // The mount point of a hiding mount exists but shows nothing; paths below it are absent.
  return readable(path) || (deepest && deepest->path == path);
}

bool Plan::readable(const std::string& path) const {
  const Mount* deepest = deepest_covering(path);
  if (!deepest) return false;
  // tmpfs and empty_file mounts hide what the host has there.
  if (deepest->kind == MountKind::tmpfs || deepest->kind == MountKind::empty_file) return false;
  // Below a link recreated in a hiding folder nothing is visible by that name.
  return deepest->kind != MountKind::symlink || deepest->path == path;
}

Plan plan_sandbox(const Profile& profile, const PlanInputs& inputs) {
  Plan plan;
  std::vector<Rule> rules;
  // The set merges duplicates and keeps tree_order, so every named ancestor is handled before its
  // descendants.
  std::set<std::string, decltype(&tree_order)> named(&tree_order);
  for (const auto& rule : profile.rules) {
    if (rule.operation == Operation::network_all) {
      // The last network* rule decides; network rules carry no filters.
      plan.unshare_net = rule.action == Action::deny;
      continue;
    }
    Rule expanded{rule.action, rule.operation, {}};
    for (const auto& filter : rule.filters) {
      for (auto& alias : host_aliases(filter.path, inputs.tmpdir)) {
        named.insert(alias);
        expanded.filters.push_back({filter.kind, std::move(alias)});
      }
    }
    rules.push_back(std::move(expanded));
  }

  std::vector<Mount> read_only_later;
  // A tmpfs without write access is made read-only only at the end, so the mounts placed inside it
  // can still be set up.
  const auto add = [&](MountKind kind, const std::string& path, Access access) {
    plan.mounts.push_back({kind, path, {}});
    if (kind == MountKind::tmpfs && !access.write)
      read_only_later.push_back({MountKind::remount_ro, path, {}});
  };

  // The decision for everything no rule names on its own, given by the root mount.
  const Access root = decide(rules, "/", false);
  add(folder_mount(root), "/", root);
  // /dev and /proc always come from the host and the kernel; named paths under them are skipped
  // below.
  plan.mounts.push_back({MountKind::dev_bind, "/dev", {}});
  plan.mounts.push_back({MountKind::proc, "/proc", {}});

  // Folders already decided, with what their mount gives everything below them.
  std::vector<std::pair<std::string, Access>> decided{{"/", root}};
  // Returns the access of the deepest decided ancestor folder, or of "/"; tree order ensures
  // ancestors were decided already.
  const auto inherited = [&](const std::string& path) {
    const std::pair<std::string, Access>* best = &decided.front();
    for (const auto& entry : decided) {
      if (path_within(path, entry.first) && entry.first.size() > best->first.size()) best = &entry;
    }
    return best->second;
  };

  for (const auto& path : named) {
    if (path == "/" || path_within(path, "/dev") || path_within(path, "/proc")) continue;
    const PathInfo info = inputs.probe(path);
    // Missing paths and paths reached through a link get no mount.
    if (info.kind == PathInfo::Kind::missing || !info.canonical) continue;
    const Access outer = inherited(path);
    const Access self = decide(rules, path, true);
    if (info.kind == PathInfo::Kind::symlink) {
      // A hiding folder loses the link itself; bring it back when the link may be read. Its target
      // is judged by the rules on the target's own path.
      if (!outer.read && self.read) plan.mounts.push_back({MountKind::symlink, path, info.link_target});
      continue;
    }
    if (info.kind == PathInfo::Kind::directory) {
      const Access inner = decide(rules, path, false);
      decided.emplace_back(path, inner);
      // Example: /w/dir/.git under a writable /w/dir, with a literal write deny on .git. inner
      // equals outer, but self.write differs, so .git still gets a bind and becomes a mount point.
      if (inner == outer && (!inner.read || self.write == inner.write)) continue;
      add(folder_mount(inner), path, inner);
      continue;
    }
    // An unreadable file under a readable folder becomes empty; under a hiding folder it is
    // already gone.
    if (!self.read) {
      if (outer.read) add(MountKind::empty_file, path, self);
    } else if (!outer.read || outer.write != self.write) {
      // A readable file is mounted only when its folder hides it or gives a different write
      // access.
      add(self.write ? MountKind::bind : MountKind::ro_bind, path, self);
    }
  }
  // The delayed read-only remounts go last, after every mount inside those folders.
  plan.mounts.insert(plan.mounts.end(), read_only_later.begin(), read_only_later.end());
  return plan;
}

}  // namespace skw::sandbox_exec
