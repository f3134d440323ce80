#pragma once
// The command denylist: eighteen fixed ECMAScript patterns of dangerous shell commands (privilege
// escalation, piping downloads into a shell, mass deletion, credential access, disk destruction).
// A command that matches one, as given or after the normalisation below, is refused before the
// user is asked to approve it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace skw {

// One row of the denylist: the pattern source, its flags ("" or "i") and the reason reported.
struct DenyRule {
  std::u16string_view pattern;
  std::string_view flags;
  std::string_view reason;
};

// The rules in the order they are tested.
extern const std::array<DenyRule, 18> kDenyRules;

// The command with, in this order, every line continuation (backslash, optional carriage return,
// line feed) removed, every ANSI CSI sequence removed, every other control character except tab,
// line feed and carriage return removed, every `${IFS...}` or `$IFS` replaced by one space and
// every empty quote pair ('' or "") removed.
[[nodiscard]] std::string normalize_for_denylist(std::string_view command);

// The reason of the first rule that matches the command anywhere; when none does and the
// normalised command differs from it, the reason of the first rule that matches the normalised
// command; otherwise nothing. A search the engine cannot finish within its bounds counts as a
// match, so an oversized command cannot slip past a rule.
[[nodiscard]] std::optional<std::string> match_denylist(std::string_view command);

}  // namespace skw
