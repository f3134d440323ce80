#pragma once
// The per-user support directory, shared with the companion app:
// ~/Library/Application Support/SkarrowCompanion (the same path under $HOME on every platform).

#include "skw-helper/src/environment.h"

#include <tl/expected.hpp>

#include <optional>
#include <string>

namespace skw::helper {

struct SupportPaths {
  std::string home;
  std::string support_dir;
};

// The user's home directory: $HOME when set and not empty, else the user database's entry.
// Nothing when there is none or it is not valid UTF-8.
std::optional<std::string> home_directory(const Environment& env);

// The support directory below `home`.
std::string support_dir_for(std::string_view home);

// Finds the home directory and creates the support directory with all missing parents (an
// existing directory is fine). The failure text is for diagnostics only.
[[nodiscard]] tl::expected<SupportPaths, std::string> prepare_support_dir(const Environment& env);

}  // namespace skw::helper
