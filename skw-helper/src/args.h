#pragma once
// The helper's command line: "--server" followed by an address, and "--resolve", in any order.
// Unknown arguments are ignored; there is no usage text.

#include <string>
#include <string_view>
#include <vector>

namespace skw::helper {

inline constexpr std::string_view kDefaultServer = "http://localhost:52416";

struct Args {
  std::string server{kDefaultServer};
  bool resolve = false;  // only discover the endpoints, print them and exit

  bool operator==(const Args&) const = default;
};

// Parses the arguments after the program name. Only the first "--server" counts and takes the
// argument after it, whatever it is; as the last argument it leaves the default address.
// "--resolve" anywhere in the list selects resolve mode.
Args parse_args(const std::vector<std::string>& args);

// The arguments after the program name, each converted to UTF-8 with invalid sequences replaced.
std::vector<std::string> args_from_argv(int argc, const char* const* argv);

}  // namespace skw::helper
