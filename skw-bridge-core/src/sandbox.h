#pragma once
// The two sandbox profiles of a connected folder (the exec profile for commands, the strict tool
// profile for the helper's own tool runs) and the data form of what the tool profile lets a process
// read (`ReadScope`). The file-system queries go through `LinkFs`, so everything here can be run
// against a made-up file system; `system_link_fs` is the real one.

#include "skw-bridge-core/src/exec_env.h"
#include "skw-bridge-core/src/git_paths.h"
#include "skw-bridge-core/src/read_scope.h"
#include "skw-bridge-core/src/sandbox_profile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

// The profiles of one folder.
struct Profiles {
  std::string exec;  // for the commands of exec requests
  std::string tool;  // for tool runs (strict)
  ReadScope scope;   // what `tool` lets a process read

  friend bool operator==(const Profiles&, const Profiles&) = default;
};

// The canonical path (`real`, converted lossily to UTF-8) and `lstat` of this machine's file system.
[[nodiscard]] LinkFs system_link_fs();

// The tool directories named by the version-manager variables of `env`: for each variable in table
// order and each of its pairs, the absolute pieces of the value (split at ":" for
// MISE_SHARED_INSTALL_DIRS) give PIECE/mise for the XDG_ names, the normalised piece for the MISE_
// names and nothing for ZDOTDIR.
[[nodiscard]] std::vector<std::string> mise_env_dirs(const EnvPairs& env);

// The tool inputs as the sandboxed process will meet them: each input directory moved from the raw
// home directory `raw_home` to the canonical one `home` and its links followed (dropped when they
// cannot be), then the link targets of the tool homes that are links; each input file replaced by
// its canonical path (dropped when that fails); `extra` unchanged.
[[nodiscard]] ReadInputs resolve_tool_inputs(std::string_view root, const std::optional<GitPaths>& repo,
                                             std::string_view raw_home, std::string_view home,
                                             const ReadInputs& inputs, const LinkFs& fs);

// What the tool profile built from the same inputs lets a process read.
[[nodiscard]] ReadScope tool_read_scope(std::string_view root, const std::optional<GitPaths>& repo,
                                        std::string_view home, const ReadInputs& inputs);

// Whether a tool process could read `path`: anything outside the scope's home directory; inside it,
// never the secret folders and credential files, else what the scope's folders and files grant.
[[nodiscard]] bool reachable(const ReadScope& scope, std::string_view path);

// Both profiles and the read scope of a folder; nothing when the home directory `raw_home` has no
// canonical form.
[[nodiscard]] std::optional<Profiles> sandbox_profiles(std::string_view root,
                                                       const std::optional<GitPaths>& repo,
                                                       const std::vector<GitPaths>& protected_dirs,
                                                       std::string_view raw_home, const ReadInputs& inputs,
                                                       const LinkFs& fs);

}  // namespace skw
