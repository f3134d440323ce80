#pragma once
// Commands from the companion: one JSON object per input line with a text member "cmd".
//
// Parsing is a pure function; anything that is not a well-formed command (not a single JSON object,
// unknown or non-text "cmd", a required member missing or of the wrong type) yields nothing and
// is ignored without a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace skw::helper {

// The answer to an approval request; the values are those the folder cores expect.
enum class ApprovalAnswer : std::uint8_t {
  kOnce = 0,  // "yes": run this command
  kTask = 1,  // "all": run it and remember its task as approved
  kDeny = 2,  // anything else
};

namespace cmd {

struct Auth {
  std::string api_key;  // never empty
  bool operator==(const Auth&) const = default;
};
struct Connect {
  std::string folder;  // may be empty
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  std::optional<std::string> folder;  // nothing: every folder
  bool operator==(const Disconnect&) const = default;
};
struct Confirm {
  std::uint64_t id;
  ApprovalAnswer answer;
  bool operator==(const Confirm&) const = default;
};
struct ClearAutoApprove {
  bool operator==(const ClearAutoApprove&) const = default;
};
struct BrowserControl {
  bool user;
  bool operator==(const BrowserControl&) const = default;
};
struct BrowserStop {
  bool operator==(const BrowserStop&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};

}  // namespace cmd

using Command = std::variant<cmd::Auth, cmd::Connect, cmd::Disconnect, cmd::Confirm, cmd::ClearAutoApprove,
                             cmd::BrowserControl, cmd::BrowserStop, cmd::Quit>;

// The command on one input line (without its line end), or nothing.
std::optional<Command> parse_command(std::string_view line);

// Largest integer a floating-point approval id may have (2^53 - 1).
inline constexpr double kMaxFloatId = 9007199254740991.0;

}  // namespace skw::helper
