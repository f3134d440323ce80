#pragma once
// The POSIX path functions of Node's path module, on "/"-separated UTF-8 text. None of them looks
// at the process's working directory; they differ from Node only where noted.

#include <string>
#include <string_view>
#include <vector>

namespace skw::node_path {

// path.posix.normalize: "." and empty segments dropped, ".." folded, a leading and a trailing "/"
// kept; the empty text gives ".".
std::string normalize(std::string_view path);

// The parts concatenated with "/" between them, then normalized; "." when the concatenation is
// empty. Unlike Node, empty parts are not skipped: join({"a", ""}) is "a/", and a leading empty
// part makes the result absolute. Callers pass non-empty parts.
std::string join(const std::vector<std::string_view>& parts);

// `p` against the absolute directory `base`: an absolute `p` replaces the base, ".." and "." are
// folded and the result has no trailing slash (except "/" itself). Unlike Node, a relative base is
// not put under the working directory; it stays relative.
std::string resolve(std::string_view base, std::string_view p);

// path.posix.relative of the two paths, each first passed through resolve(x, "") instead of
// against the working directory. Both are expected to be absolute; two relative paths are taken
// as relative to the same directory.
std::string relative(std::string_view from, std::string_view to);

// path.posix.dirname, basename (without the suffix argument) and extname.
std::string dirname(std::string_view path);
std::string basename(std::string_view path);
std::string extname(std::string_view path);

}  // namespace skw::node_path
