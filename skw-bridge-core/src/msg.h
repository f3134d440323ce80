#pragma once
// The request model: `BridgeMsg`, one parsed request of the service, and `BridgeResult`, the
// result record every request kind fills and that travels back in the result frame.
//
// Request members are coerced the JavaScript way: a present but falsy value (null, false, 0, "")
// counts as absent, and a truthy value of the wrong JSON type is remembered as the request's bad
// field, which the dispatcher refuses by name.

#include "skw-bridge-core/src/tool_output.h"

#include <boost/json/kind.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skw {

// The kind of a request, selected by the exact text of its "kind" member.
enum class BridgeKind {
  Exec,
  Read,
  Write,
  List,
  ListAll,
  Delete,
  TaskEnd,
  Worktree,
  Folders,
  LspDiagnostics,
  CodeNav,
  TestRunner,
  Browser,
  Unsupported,
};

// The kind's text as the service writes it ("exec", "listAll", "task_end", ...); "unsupported"
// for `BridgeKind::Unsupported`.
[[nodiscard]] std::string_view kind_name(BridgeKind kind);

// The text JavaScript's String() gives a falsy value of the given JSON type: numbers "0", booleans
// "false", null "null", anything else (the empty text) "".
[[nodiscard]] std::string_view js_falsy_text(boost::json::kind type);

// At most this many entries of "paths" are read; later ones are ignored.
inline constexpr std::size_t kMaxRequestPaths = 60;

struct BridgeMsg {
  std::optional<double> expires_at;               // milliseconds since the Unix epoch
  std::optional<double> max_results;              // code_nav
  std::string kind_text;                          // "undefined" when "kind" is absent
  std::string op_text;                            // "undefined" when "op" is absent
  std::string pattern;                            // code_nav; empty when absent
  std::vector<std::optional<std::string>> paths;  // lsp_diagnostics
  std::optional<std::string> path;
  std::optional<std::string> folder;  // selects the base directory
  std::optional<std::string> content_b64;
  std::optional<std::string> task_id;
  std::optional<std::string> req_id;  // only a text "reqId", for duplicate detection
  std::optional<std::string> command;
  std::optional<std::string> op;
  std::optional<std::string> glob;
  std::optional<boost::json::value> actions;  // browser members, copied unchanged
  std::optional<boost::json::value> site_policy;
  std::optional<boost::json::value> approved_hosts;
  std::optional<boost::json::value> approved_uploads;
  std::optional<std::string_view> bad_field;  // name of the first member of a refused type
  bool ignore_case = false;
  BridgeKind kind = BridgeKind::Unsupported;

  // Parses a request body. Never fails: a value that is not an object counts as an object
  // without members, and members of unexpected types are left absent (see `bad_field`).
  [[nodiscard]] static BridgeMsg from_json(const boost::json::value& value);
};

// How the request guard refused a request.
enum class Rejection { Expired, Duplicate };

struct BridgeResult {
  bool ok = true;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> entries;
  std::optional<std::string> error;
  std::optional<bool> truncated;
  std::optional<bool> timed_out;
  std::optional<Rejection> rejected;
  std::optional<std::string> stdout_text;  // member "stdout"
  std::optional<std::string> stderr_text;  // member "stderr"
  std::optional<std::string> worktree_rel;
  std::optional<std::string> branch;
  std::optional<std::int32_t> exit_code;
  std::optional<bool> kept;
  std::optional<bool> ignored_only;
  std::optional<ToolOutput> tool_output;
  std::optional<bool> user_control;
  std::optional<boost::json::value> policy_block;

  // ok true, nothing else.
  [[nodiscard]] static BridgeResult success();
  // ok false with `message` as the error, nothing else.
  [[nodiscard]] static BridgeResult failure(std::string message);

  // One member per present field, in ascending byte order of the member names.
  [[nodiscard]] boost::json::object to_json() const;
};

// Rebuilds `object` with its members in ascending byte order of their names (top level only).
[[nodiscard]] boost::json::object sorted_members(const boost::json::object& object);

}  // namespace skw
