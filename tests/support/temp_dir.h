#pragma once
// A fresh directory under $TMPDIR (or /tmp) that is removed with everything in it.

#include <filesystem>

namespace skw::testing {

class TempDir {
 public:
  TempDir();
  // A directory below `parent` instead of the temporary folder.
  explicit TempDir(const std::filesystem::path& parent);

  // A directory outside /tmp, /var/tmp and $TMPDIR, which sandbox profiles open for writing:
  // below the build tree ($SKW_BIN_DIR/..) when that is not itself in one of them, else below
  // $HOME/.cache.
  static TempDir outside_temp_roots();

  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to a file below the directory, creating parent directories.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace skw::testing
