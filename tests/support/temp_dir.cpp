/*
 * Makes uniquely named scratch directories with mkdtemp and deletes them, with all their contents,
 * on destruction. The parent is TMPDIR, or /tmp when TMPDIR is unset or empty. outside_temp_roots
 * instead picks a parent outside the usual temporary roots. write() creates a file, and any
 * missing parent folders, inside the directory.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace skw::testing {

namespace {

std::filesystem::path temp_root() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// Resolves links in the existing parts of both paths and ignores errors. Equal paths give ".", so
// a directory counts as within itself. Paths that cannot be related give an empty result and count
// as outside.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  auto canonical_dir = std::filesystem::weakly_canonical(dir, ec);
  auto rel = std::filesystem::weakly_canonical(path, ec).lexically_relative(canonical_dir);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

TempDir::TempDir() : TempDir(temp_root()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::filesystem::create_directories(parent);
  // mkdtemp replaces the X's in place. The result is canonicalised so path_ is absolute with links
  // resolved.
  std::string pattern = (parent / "skw-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(pattern);
}

// For example, SKW_BIN_DIR=/work/build/bin gives /work/build as the parent. When that parent lies
// under /tmp, /var/tmp or TMPDIR, or SKW_BIN_DIR is unset or empty, HOME/.cache/skw-tests is used
// instead (with /root when HOME is empty).
TempDir TempDir::outside_temp_roots() {
  const char* home = std::getenv("HOME");
  auto fallback = std::filesystem::path(home && *home ? home : "/root") / ".cache" / "skw-tests";
  const char* bin = std::getenv("SKW_BIN_DIR");
  if (!bin || !*bin) return TempDir(fallback);
  auto build = std::filesystem::path(bin).parent_path();
  for (const auto& root : {std::filesystem::path("/tmp"), std::filesystem::path("/var/tmp"), temp_root()}) {
    if (is_within(build, root)) return TempDir(fallback);
  }
  return TempDir(build);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::string_view content) const {
  auto full = path_ / relative;
  // Missing parent folders are created first. A failed write is not reported; the path is returned
  // either way.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

}  // namespace skw::testing
