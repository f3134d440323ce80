#pragma once
// Device identity: the per-installation identifier kept in the support directory, the per-folder
// identifier derived from it, and the per-process instance identifier.

#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skw {

inline constexpr std::string_view kDeviceIdFile = "device-id";
inline constexpr std::string_view kNoRandomText = "난수를 만들지 못했습니다";

// Makes a fresh version-4 UUID, or nothing when no random bytes could be had.
using UuidSource = std::function<std::optional<std::string>()>;

// The identifier stored in `device-id` in the support directory, decoded as UTF-8 with
// replacement and trimmed as ECMAScript's String.prototype.trim does. When the file cannot be
// read, or holds nothing but white space, a new UUID from `new_uuid` is written there (a failed
// write is ignored) and returned. Fails with `kNoRandomText` when no UUID could be made.
[[nodiscard]] tl::expected<std::string, std::string> load_or_create_device_id(std::string_view support_dir,
                                                                              const UuidSource& new_uuid);
// As above with the operating system's random source.
[[nodiscard]] tl::expected<std::string, std::string> load_or_create_device_id(std::string_view support_dir);

// The device identifier of one folder: device id, "-r-", then the first 12 lower-case hex digits
// of the SHA-256 of the folder's resolved path.
std::string folder_device_id(std::string_view device_id, std::string_view resolved_path);

// A UUID made the first time it is asked for and the same for the rest of the process; nothing
// when it could not be made.
std::optional<std::string> instance_id();

}  // namespace skw
