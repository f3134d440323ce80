/*
 * Parses the command line and runs the devserver; a bad argument prints the error and usage and
 * exits 2, --help prints usage and exits 0.
 */
#include "tools/skw-devserver/src/options.h"
#include "tools/skw-devserver/src/server.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = skw::devserver::parse_options(args);
  if (!options) {
    std::cerr << "skw-devserver: " << options.error() << "\n" << skw::devserver::kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << skw::devserver::kUsage;
    return 0;
  }
  return skw::devserver::run_devserver(*options);
}
