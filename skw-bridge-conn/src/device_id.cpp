/*
 * Loads the installation's device identifier from its file in the support directory or makes and
 * stores a new one, derives folder identifiers from it, and keeps one instance identifier per
 * process. An unreadable file and an empty or blank one both lead to a fresh UUID.
 */
#include "skw-bridge-conn/src/device_id.h"

#include "skw-bridge-core/src/js_text.h"
#include "skw-platform/src/crypto.h"
#include "skw-platform/src/utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace skw {

namespace {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

tl::expected<std::string, std::string> load_or_create_device_id(std::string_view support_dir,
                                                                const UuidSource& new_uuid) {
  auto path = std::filesystem::path(support_dir) / kDeviceIdFile;
  if (auto bytes = read_file(path)) {
    std::string id = js_trim(utf::lossy_utf8(*bytes));
    // An empty identifier would be shared by every installation whose file is empty.
    if (!id.empty()) return id;
  }
  auto id = new_uuid();
  if (!id) return tl::unexpected(std::string(kNoRandomText));
  // The stream's state is not checked, so the new identifier is returned even when it could not be
  // stored.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *id;
  return *id;
}

tl::expected<std::string, std::string> load_or_create_device_id(std::string_view support_dir) {
  return load_or_create_device_id(support_dir, [] { return crypto::uuid_v4(); });
}

std::string folder_device_id(std::string_view device_id, std::string_view resolved_path) {
  auto digest = crypto::sha256(resolved_path);
  // Device id "abc" gives "abc-r-" followed by 12 hex digits, and the same resolved path always
  // gives the same suffix.
  return std::string(device_id) + "-r-" + crypto::to_hex(digest).substr(0, 12);
}

std::optional<std::string> instance_id() {
  // A function-local static is initialised once, so a failed first attempt stays empty for the
  // rest of the process.
  static const std::optional<std::string> id = crypto::uuid_v4();
  return id;
}

}  // namespace skw
