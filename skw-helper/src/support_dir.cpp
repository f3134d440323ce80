/*
 * Finds the user's home directory and builds and creates the support directory below it.
 * home_directory takes a non-empty HOME from the given Environment and otherwise falls back to the
 * password database. prepare_support_dir chains that lookup with support_dir_for and
 * std::filesystem and turns each failure into a short text.
 */
#include "skw-helper/src/support_dir.h"

#include "skw-platform/src/utf.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace skw::helper {

namespace {

std::optional<std::string> home_from_user_database() {
  // sysconf returns -1 when the system gives no limit, so the buffer then falls back to 16384
  // bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still leave `found` null when the uid has no entry, so that case,
  // an error code and a null pw_dir all give nothing.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> home_directory(const Environment& env) {
  std::optional<std::string> home;
  if (auto value = env.get("HOME"); value && !value->empty()) {
    home = std::string(*value);
  } else {
    home = home_from_user_database();
  }
  // Both sources pass the same checks here, so an empty directory from the database or invalid
  // UTF-8 from either source also gives nothing.
  if (!home || home->empty() || !utf::is_valid_utf8(*home)) return std::nullopt;
  return home;
}

std::string support_dir_for(std::string_view home) {
  return (std::filesystem::path(home) / "Library" / "Application Support" / "SkarrowCompanion").string();
}

tl::expected<SupportPaths, std::string> prepare_support_dir(const Environment& env) {
  auto home = home_directory(env);
  if (!home) return tl::unexpected(std::string("no home directory"));
  SupportPaths paths{*home, support_dir_for(*home)};
  std::error_code error;
  // The error_code overload does not throw, and an existing directory leaves `error` clear.
  std::filesystem::create_directories(paths.support_dir, error);
  if (error) return tl::unexpected(error.message());
  // Catches a path that already exists as a file or another non-directory, which
  // create_directories does not report.
  if (!std::filesystem::is_directory(paths.support_dir, error))
    return tl::unexpected(std::string("not a directory"));
  return paths;
}

}  // namespace skw::helper
