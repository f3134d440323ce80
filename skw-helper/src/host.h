#pragma once
// Process-wide settings, built once at start from the environment and shared read-only.

#include "skw-helper/src/environment.h"
#include "skw-helper/src/support_dir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skw::helper {

// Present when the companion enabled the browser.
struct BrowserSettings {
  std::string profile_dir;  // `browser-profile` in the support directory
};

struct Host {
  std::string home;
  std::string support_dir;
  std::string device_id;
  EnvPairs env;  // handed to command execution
  std::optional<BrowserSettings> browser;
  bool sandbox = true;
  bool auto_approve = false;
  std::uint64_t fs_timeout_ms = 15000;
  std::uint64_t code_nav_timeout_ms = 15000;
  std::uint64_t diag_timeout_ms = 15000;
};

// SKW_BRIDGE_SANDBOX: on unless exactly "0".
bool sandbox_from_env(std::optional<std::string_view> value);
// SKW_BRIDGE_AUTO_APPROVE: on only when exactly "1".
bool auto_approve_from_env(std::optional<std::string_view> value);
// SKW_COMPANION_BROWSER: the browser is enabled only when exactly "1".
bool browser_from_env(std::optional<std::string_view> value);

Host build_host(const SupportPaths& paths, std::string device_id, const Environment& env);

}  // namespace skw::helper
