/*
 * Keeps the environment as raw name/value byte pairs in platform order. A lookup scans linearly
 * and takes the first match; only the snapshot filters by UTF-8.
 */
#include "skw-helper/src/environment.h"

#include "skw-platform/src/utf.h"

namespace skw::helper {

Environment Environment::from_envp(const char* const* envp) {
  EnvPairs raw;
  for (; envp != nullptr && *envp != nullptr; ++envp) {
    std::string_view entry(*envp);
    // A leading "=" belongs to the name (as some platforms list hidden variables).
    auto eq = entry.find('=', entry.empty() ? 0 : 1);
    if (eq == std::string_view::npos) continue;
    raw.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return Environment(std::move(raw));
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& [key, value] : raw_)
    if (key == name) return value;
  return std::nullopt;
}

EnvPairs Environment::utf8_snapshot() const {
  EnvPairs out;
  for (const auto& [key, value] : raw_)
    if (utf::is_valid_utf8(key) && utf::is_valid_utf8(value)) out.emplace_back(key, value);
  return out;
}

}  // namespace skw::helper
