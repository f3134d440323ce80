/*
 * Turns the support paths and environment into Host settings. Each flag has its own exact-match
 * rule, and the three timeouts use ms_from_env with the same default.
 */
#include "skw-helper/src/host.h"

#include "skw-bridge-core/src/timed_fs.h"

#include <filesystem>

namespace skw::helper {

// An empty optional never equals a string, so an unset variable leaves the sandbox on and the
// other two flags off.
bool sandbox_from_env(std::optional<std::string_view> value) { return value != "0"; }

bool auto_approve_from_env(std::optional<std::string_view> value) { return value == "1"; }

bool browser_from_env(std::optional<std::string_view> value) { return value == "1"; }

Host build_host(const SupportPaths& paths, std::string device_id, const Environment& env) {
  Host host;
  host.home = paths.home;
  host.support_dir = paths.support_dir;
  host.device_id = std::move(device_id);
  // Only variables whose name and value are both valid UTF-8 reach command execution.
  host.env = env.utf8_snapshot();
  if (browser_from_env(env.get("SKW_COMPANION_BROWSER")))
    host.browser = BrowserSettings{(std::filesystem::path(paths.support_dir) / "browser-profile").string()};
  host.sandbox = sandbox_from_env(env.get("SKW_BRIDGE_SANDBOX"));
  host.auto_approve = auto_approve_from_env(env.get("SKW_BRIDGE_AUTO_APPROVE"));
  host.fs_timeout_ms = ms_from_env(env.get("SKW_BRIDGE_FS_TIMEOUT_MS"), kDefaultTimeoutMs);
  host.code_nav_timeout_ms = ms_from_env(env.get("SKW_BRIDGE_CODE_NAV_TIMEOUT_MS"), kDefaultTimeoutMs);
  host.diag_timeout_ms = ms_from_env(env.get("SKW_BRIDGE_DIAG_TIMEOUT_MS"), kDefaultTimeoutMs);
  return host;
}

}  // namespace skw::helper
