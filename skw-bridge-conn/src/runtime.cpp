/*
 * Supplies the randomness, wall clock and real-path resolution used by folder connections.
 * `node_realpath` is the substantial part: it makes the path absolute against `getcwd`, then walks
 * it one component at a time with `lstat`, restarting from the root each time a symbolic link is
 * replaced by its target. Prefixes already known not to be links, and link targets keyed by device
 * and inode, are cached across restarts. Errors are formatted as Node error texts naming the
 * failing call and prefix.
 */
#include "skw-bridge-conn/src/runtime.h"

#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-platform/src/utf.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace skw {

double system_random_unit() {
  unsigned char bytes[4];
  // 1.0 lies outside the range of successful draws, whose largest value is (2^32 - 1) / 2^32.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return 1.0;
  // The four bytes form one 32-bit value; for example, 0xFFFFFFFF divided by 2^32 gives a result
  // just under 1.
  std::uint32_t bits = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                       (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return static_cast<double>(bits) / 4294967296.0;
}

std::uint64_t system_wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Clamped so a clock set before the epoch gives 0 instead of wrapping the unsigned result.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

tl::expected<std::string, std::string> working_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    // `getcwd` fails with ERANGE when the buffer is too short; the buffer then doubles from 4096
    // bytes until the path fits.
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return tl::unexpected(node_error::format(errno, "uv_cwd"));
    buffer.resize(buffer.size() * 2);
  }
}

tl::expected<std::string, std::string> read_link(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return tl::unexpected(node_error::format(errno, "readlink", path));
    // `readlink` neither terminates nor reports truncation, so a result that fills the whole
    // buffer may be cut off; only n < size proves the whole target was read, and otherwise the
    // buffer doubles.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return utf::lossy_utf8(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

tl::expected<std::string, std::string> node_realpath(std::string_view path) {
  // An embedded NUL would cut the path short at the C calls, so it is rejected up front with
  // Node's argument error.
  if (path.find('\0') != std::string_view::npos) return tl::unexpected(node_error::null_bytes(path));
  auto cwd = working_directory();
  if (!cwd) return tl::unexpected(cwd.error());
  std::string p = node_path::resolve(*cwd, path);

  // Prefixes known not to be links, so after a restart a prefix that was already seen is not
  // checked with `lstat` again.
  std::set<std::string> known_hard;
  // A link reached again through another path reuses its stored target without a second `stat` or
  // `readlink`.
  std::map<std::pair<dev_t, ino_t>, std::string> seen_links;

  // The walk keeps `current` (the resolved prefix with its trailing separator) and `base` (the same
  // without it); the root itself needs no check.
  std::string current = "/";
  std::string base = "/";
  std::size_t pos = 1;
  while (pos < p.size()) {
    std::string previous = current;
    std::size_t next = p.find('/', pos);
    // The last component has no trailing separator, so `current` and `base` end up the same.
    if (next == std::string::npos) {
      std::string last = p.substr(pos);
      current += last;
      base = previous + last;
      pos = p.size();
    } else {
      current += p.substr(pos, next + 1 - pos);
      base = previous + p.substr(pos, next - pos);
      pos = next + 1;
    }
    if (known_hard.contains(base)) continue;

    struct stat info {};
    if (::lstat(base.c_str(), &info) != 0) return tl::unexpected(node_error::format(errno, "lstat", base));
    if (!S_ISLNK(info.st_mode)) {
      known_hard.insert(base);
      continue;
    }
    auto id = std::make_pair(info.st_dev, info.st_ino);
    std::string target;
    if (auto seen = seen_links.find(id); seen != seen_links.end()) {
      target = seen->second;
    } else {
      struct stat followed {};
      // This `stat` follows the link, so a dangling link or a loop fails here with the "stat"
      // error before its target is read.
      if (::stat(base.c_str(), &followed) != 0)
        return tl::unexpected(node_error::format(errno, "stat", base));
      auto link = read_link(base);
      if (!link) return tl::unexpected(link.error());
      target = std::move(*link);
      seen_links.emplace(id, target);
    }
    // A relative target resolves against the link's parent: a link /a/b pointing to ../c gives /c;
    // an absolute target stays as it is.
    std::string resolved_link = node_path::resolve(previous, target);
    // The rest of the path is appended to the target, and the walk restarts from the root because
    // the target may itself contain links: /a/b/x with /a/b pointing to /c becomes /c/x.
    p = node_path::resolve(resolved_link, p.substr(pos));
    current = "/";
    base = "/";
    pos = 1;
  }
  return p;
}

}  // namespace skw
