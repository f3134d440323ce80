#pragma once
// Real repositories for the git protection tests, made with the `git` program.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace skw::testing {

// Runs git with `args` (a shell word list) in `dir` and returns its standard output; throws when it
// fails. Identity, default branch and local-file transport are set on the command line, so the
// user's configuration does not matter.
inline std::string git(const std::string& dir, std::string_view args) {
  std::string command = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + dir +
                        "' -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main "
                        "-c protocol.file.allow=always " +
                        std::string(args) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("git failed: " + command);
  return out;
}

}  // namespace skw::testing
