/*
 * Converts argv to UTF-8 strings without the program name, then picks the "--server" value and the
 * "--resolve" flag out of them by searching the whole list.
 */
#include "skw-helper/src/args.h"

#include "skw-platform/src/utf.h"

#include <algorithm>
#include <iterator>

namespace skw::helper {

Args parse_args(const std::vector<std::string>& args) {
  Args out;
  auto server = std::find(args.begin(), args.end(), "--server");
  if (server != args.end() && std::next(server) != args.end()) out.server = *std::next(server);
  out.resolve = std::find(args.begin(), args.end(), "--resolve") != args.end();
  return out;
}

std::vector<std::string> args_from_argv(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(utf::lossy_utf8(argv[i]));
  return out;
}

}  // namespace skw::helper
