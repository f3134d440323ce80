/*
 * Implements POSIX path functions purely on text, built around normalize. join concatenates its
 * parts and normalizes the result. resolve joins base and p, normalizes, and strips a trailing
 * slash. relative compares the segment lists of the two resolved paths. The private segments
 * splitter is shared by normalize and relative, while dirname, basename and extname each scan
 * characters from the end on their own.
 */
#include "skw-bridge-core/src/node_path.h"

namespace skw::node_path {

namespace {

// The segments of a path, with empty and "." segments left out.
std::vector<std::string_view> segments(std::string_view path) {
  // The `start <= size` bound lets the final segment, which has no slash after it, be taken; the
  // loop stops once `start` passes the end. For example, "a//b/." gives {"a", "b"}.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") out.push_back(segment);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view segment : segments(path)) {
    // ".." removes the previous real segment. At the root of an absolute path it is dropped
    // ("/../a" becomes "/a"). In a relative path with nothing to remove it is kept ("../../a"
    // stays as it is).
    if (segment != "..") {
      kept.push_back(segment);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!absolute) {
      kept.push_back(segment);
    }
  }
  std::string out;
  for (std::string_view segment : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(segment);
  }
  // Examples: "/.." gives "/", "a/../" gives "./", and "a/.." gives ".".
  if (out.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out.push_back('/');
  return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(parts[i]);
  }
  return normalize(joined);
}

// Example: resolve("/srv/x", "../y/") normalizes "/srv/x/../y/" to "/srv/y/", and the trailing
// slash is then removed, giving "/srv/y".
std::string resolve(std::string_view base, std::string_view p) {
  std::string out;
  if (p.empty()) {
    out = normalize(base);
  } else if (p.front() == '/') {
    out = normalize(p);
  } else {
    std::string combined(base);
    combined.push_back('/');
    combined.append(p);
    out = normalize(combined);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Example: from "/a/b/c" to "/a/d" the two share one segment, so two ".." steps are followed by
// "d", giving "../../d".
std::string relative(std::string_view from, std::string_view to) {
  std::string from_resolved = resolve(from, "");
  std::string to_resolved = resolve(to, "");
  if (from_resolved == to_resolved) return "";
  // Resolved paths have no empty, "." or trailing segments, so comparing whole segments is what
  // Node's character scan computes.
  std::vector<std::string_view> from_segments = segments(from_resolved);
  std::vector<std::string_view> to_segments = segments(to_resolved);
  std::size_t common = 0;
  while (common < from_segments.size() && common < to_segments.size() &&
         from_segments[common] == to_segments[common])
    ++common;
  std::string out;
  for (std::size_t i = common; i < from_segments.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (std::size_t i = common; i < to_segments.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(to_segments[i]);
  }
  return out;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool has_root = path.front() == '/';
  std::size_t end = 0;
  bool found = false;
  bool matched_slash = true;
  // Index 0 is never examined, so a leading slash matters only through has_root. Trailing slashes
  // are skipped until a non-slash character is seen; for example, "/a/b/" stops at index 2 and
  // gives "/a", and "//a" stops at index 1 and gives "//".
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        end = i;
        found = true;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (!found) return has_root ? "/" : ".";
  if (has_root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path) {
  // Trailing slashes are ignored, and a path made only of slashes gives "". For example, "/x/y//"
  // gives "y".
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "";
  std::size_t slash = path.rfind('/', end);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end + 1 - start));
}

// Examples: "a/b.tar.gz/" gives ".gz", "x." gives ".", and "a/.bashrc" gives "".
std::string extname(std::string_view path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "";
  std::string_view last = path.substr(0, end + 1);
  std::size_t slash = last.rfind('/');
  if (slash != std::string_view::npos) last.remove_prefix(slash + 1);
  std::size_t dot = last.rfind('.');
  // No dot, a leading dot that is the only one (".bashrc"), or the segment "..".
  if (dot == std::string_view::npos || dot == 0 || last == "..") return "";
  return std::string(last.substr(dot));
}

}  // namespace skw::node_path
