#pragma once
// A repository's git directory and common directory, and the guard built from the protected ones.

#include <string>
#include <vector>

namespace skw {

// The git directory (per work tree) and the common directory (shared by linked work trees) of a
// repository. For a plain repository both are the same.
struct GitPaths {
  std::string git_dir;
  std::string common_dir;

  friend bool operator==(const GitPaths&, const GitPaths&) = default;
};

// What write and delete requests of one connection are checked against: the connected folder and
// the git directories no request may write or delete.
struct GitGuard {
  std::string root;
  std::vector<GitPaths> protected_dirs;
};

}  // namespace skw
