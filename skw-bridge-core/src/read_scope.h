#pragma once
// What the strict tool sandbox profile lets a tool process read.

#include <string>
#include <vector>

namespace skw {

struct ReadScope {
  std::string home;                // canonical home directory
  std::vector<std::string> dirs;   // readable directories: the tool reads, then the reopened folders
  std::vector<std::string> files;  // readable single files

  friend bool operator==(const ReadScope&, const ReadScope&) = default;
};

}  // namespace skw
