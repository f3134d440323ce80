/*
 * Confines request paths to a folder in two stages. `lexical_resolve` resolves a path Node-style
 * and checks textually that it stays under the root. `safe_from` then canonicalises the nearest
 * existing ancestor and the root with `realpath` and compares the two with the same textual test.
 */
#include "skw-bridge-core/src/scope.h"

#include "skw-bridge-core/src/node_error.h"
#include "skw-bridge-core/src/node_path.h"
#include "skw-bridge-core/src/posix_fs.h"

namespace skw {

namespace {

std::string given(std::optional<std::string_view> path) {
  // An absent path is shown as "undefined", as in the Node-compatible error texts.
  return path ? std::string(*path) : std::string("undefined");
}

// `path` equals `dir` or lies below it, by text (no trailing slashes on either, except "/").
bool inside(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return path.starts_with('/');
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

tl::expected<std::string, std::string> lexical_resolve(std::string_view root,
                                                       std::optional<std::string_view> path) {
  std::string_view p = path && !path->empty() ? *path : std::string_view(".");
  std::string resolved = node_path::resolve(root, p);
  // Resolving an empty path normalises the root itself, so it can be compared with `inside`
  // against the resolved path.
  std::string root_text = node_path::resolve(root, "");
  if (inside(resolved, root_text)) return resolved;
  return tl::unexpected(std::string(kOutOfScopeText) + given(path));
}

tl::expected<std::string, std::string> realpath(std::string_view path) {
  std::string text(path);
  // NUL is rejected before canonicalisation because C string calls would stop at that byte and
  // examine a different path.
  if (posix_fs::has_nul(text)) return tl::unexpected(node_error::null_bytes(text));
  auto real = posix_fs::canonical(text);
  if (!real) return tl::unexpected(node_error::format(real.error(), "realpath", text));
  return *real;
}

tl::expected<std::string, std::string> safe_from(std::string_view root,
                                                 std::optional<std::string_view> path) {
  auto lexical = lexical_resolve(root, path);
  if (!lexical) return lexical;
  std::string existing = *lexical;
  for (;;) {
    // The walk climbs until an entry exists; `dirname("/")` returns "/", which ends the loop at
    // the top.
    if (posix_fs::lexists(existing)) break;
    std::string parent = node_path::dirname(existing);
    if (parent == existing) break;
    existing = std::move(parent);
  }
  auto real = realpath(existing);
  if (!real) return tl::unexpected(real.error());
  auto real_root = realpath(root);
  if (!real_root) return tl::unexpected(real_root.error());
  // The lexical path is returned, not the real one.
  if (inside(*real, *real_root)) return lexical;
  return tl::unexpected(std::string(kLinkEscapeText) + given(path));
}

}  // namespace skw
