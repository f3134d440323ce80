#pragma once
// Turns a parsed profile into the bubblewrap mounts that give the same answers: for every path the
// profile names, the last matching rule for reading and for writing decides, and the mounts are
// made parents first so that the deepest mount covering a path decides, as in the profile.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/skw-sandbox-exec/src/sbpl_profile.h"

namespace skw::sandbox_exec {

// What the host's file system holds at a path, as far as planning needs it.
struct PathInfo {
  enum class Kind { missing, directory, other, symlink };
  Kind kind = Kind::missing;
  // False when a component before the last one is a symbolic link: the path is then not where the
  // object really lives, and rules naming it do not reach that object.
  bool canonical = true;
  // The link's contents, for `Kind::symlink`.
  std::string link_target;
};

using PathProbe = std::function<PathInfo(const std::string& path)>;

// Looks at the real file system (lstat, realpath, readlink).
PathInfo probe_host_path(const std::string& path);

enum class MountKind { bind, ro_bind, dev_bind, proc, tmpfs, empty_file, symlink, remount_ro };

struct Mount {
  MountKind kind;
  std::string path;
  // For `MountKind::symlink`: the link's contents.
  std::string link_target;
  bool operator==(const Mount&) const = default;
};

struct Plan {
  // In bwrap order: base mounts, named paths parents first, then read-only remounts of hiding tmpfs.
  std::vector<Mount> mounts;
  bool unshare_net = false;

  // Whether `path` (canonical, absolute) can be read inside the sandbox: the deepest mount covering
  // it is not a hiding one.
  bool readable(const std::string& path) const;
  // Whether `path` (canonical, absolute) exists inside the sandbox as far as the mounts decide: it is
  // readable, or it is the mount point of a hiding mount.
  bool present(const std::string& path) const;

 private:
  const Mount* deepest_covering(const std::string& path) const;
};

struct PlanInputs {
  // The caller's $TMPDIR, canonical, when it names an absolute directory.
  std::optional<std::string> tmpdir;
  PathProbe probe = probe_host_path;
};

// Paths of the macOS system folders named in profiles and the places that stand for them here:
// /private/tmp also means /tmp, /private/var/folders also /var/tmp and $TMPDIR, /private/etc also
// /etc. The path itself always comes first.
std::vector<std::string> host_aliases(const std::string& path, const std::optional<std::string>& tmpdir);

// True when `child` is `parent` or lies below it.
bool path_within(const std::string& child, const std::string& parent);

Plan plan_sandbox(const Profile& profile, const PlanInputs& inputs);

}  // namespace skw::sandbox_exec
