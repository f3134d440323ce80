#pragma once
// The part of the Sandbox Profile Language (SBPL) that the helper's generated profiles use, parsed
// into an ordered list of rules. Anything outside that part is refused, so a profile never means
// less here than it would to the macOS sandbox.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace skw::sandbox_exec {

enum class Action { allow, deny };

// The operations a rule may name. `file_read_metadata` rules are kept for completeness but decide
// nothing that mounts can express (see README).
enum class Operation { file_read_all, file_read_data, file_read_metadata, file_write_all, network_all };

enum class FilterKind { subpath, literal };

struct Filter {
  FilterKind kind;
  // Absolute and lexically normalised, without a trailing "/" (except the root itself).
  std::string path;
  bool operator==(const Filter&) const = default;
};

struct Rule {
  Action action;
  Operation operation;
  // Any one matching filter makes the rule match; no filters means every path.
  std::vector<Filter> filters;
  bool operator==(const Rule&) const = default;
};

// A parsed profile: `(version 1)` and `(allow default)` were present; `rules` are the rules after
// them, in profile order (the last matching rule decides).
struct Profile {
  std::vector<Rule> rules;
  bool operator==(const Profile&) const = default;
};

// Parses a profile text. The error is the complete message for standard error, starting with
// "sandbox-exec: ".
[[nodiscard]] tl::expected<Profile, std::string> parse_profile(std::string_view text);

}  // namespace skw::sandbox_exec
