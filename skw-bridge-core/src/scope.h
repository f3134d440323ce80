#pragma once
// Folder scope: turns a path named by a request into an absolute path and refuses any path that
// leaves the directory it is scoped to, lexically (".." segments, absolute paths) or through
// symbolic links. Stateless; the few file-system queries block, so callers run them on a gate.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace skw {

inline constexpr std::string_view kOutOfScopeText = "폴더 스코프 밖 경로 거부: ";
inline constexpr std::string_view kLinkEscapeText = "심링크 스코프 탈출 거부: ";

// `path` (absent or empty: ".") resolved against `root` the way Node's path.resolve does. Inside
// when it is the root itself or starts with the root and "/"; otherwise the out-of-scope text
// followed by the path as given ("undefined" when absent).
[[nodiscard]] tl::expected<std::string, std::string> lexical_resolve(std::string_view root,
                                                                     std::optional<std::string_view> path);

// The canonical form of `path` (symbolic links resolved, converted to UTF-8 lossily), or the
// Node-compatible error text for the system call "realpath" and that path.
[[nodiscard]] tl::expected<std::string, std::string> realpath(std::string_view path);

// The lexical path of `lexical_resolve` when the real path of its nearest existing ancestor (the
// path itself when it exists, queried without following a final link) lies inside the real path
// of `root`; otherwise the link-escape text followed by the path as given. A failing
// canonicalisation gives its realpath error text (a dangling final link: ENOENT for that path).
// The answer keeps any links of the given path: callers work on it and the system follows them.
[[nodiscard]] tl::expected<std::string, std::string> safe_from(std::string_view root,
                                                               std::optional<std::string_view> path);

}  // namespace skw
