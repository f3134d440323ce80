/*
 * Builds child environments from an allow list of the helper's own variables plus a given search
 * path, reduces a search path to its absolute entries, and names the shell and sandbox programs
 * that commands run under.
 */
#include "skw-bridge-core/src/exec_env.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace skw {

namespace {

constexpr std::array<std::string_view, 10> kKeptNames = {
    "HOME", "USER", "TERM", "LANG", "SHELL", "TMPDIR", "LOGNAME", "LANGUAGE", "COLORTERM", "TZ"};

// A name is kept when it starts with "LC_", is in the fixed list, or is among the caller's extra
// names.
bool kept(std::string_view name, std::span<const std::string_view> extra_names) {
  return name.starts_with("LC_") || std::ranges::find(kKeptNames, name) != kKeptNames.end() ||
         std::ranges::find(extra_names, name) != extra_names.end();
}

}  // namespace

std::optional<std::string_view> env_value(const EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

EnvMap build_exec_env(const EnvPairs& snapshot, std::string_view path,
                      std::span<const std::string_view> extra_names) {
  EnvMap env;
  for (const auto& [name, value] : snapshot)
    if (kept(name, extra_names)) env.emplace(name, value);
  // Replaces any PATH taken from the snapshot, even one allowed through the extra names.
  env.insert_or_assign("PATH", std::string(path));
  return env;
}

// Empty and relative entries are dropped and repeats are kept, for example
// "bin:/usr/bin::/opt/x:/usr/bin" gives "/usr/bin:/opt/x:/usr/bin".
std::string absolute_search_path(std::string_view path) {
  std::string out;
  while (true) {
    auto colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    if (entry.starts_with('/')) {
      if (!out.empty()) out += ':';
      out += entry;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return out.empty() ? "/usr/bin:/bin" : out;
}

Invocation shell_invocation(std::string_view command) { return {"/bin/bash", {"-c", std::string(command)}}; }

std::string default_sandbox_program() {
#ifdef __APPLE__
  return "/usr/bin/sandbox-exec";
#else
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link leaves the program empty.
  if (ec) return {};
  return (self.parent_path() / "skw-sandbox-exec").string();
#endif
}

}  // namespace skw
