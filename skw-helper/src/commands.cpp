/*
 * Parses one line of companion input as a JSON object and maps its "cmd" text to a command value,
 * checking the members that command needs. A line that is not an object, lacks a text "cmd", names
 * an unknown command or fails a member check yields nullopt.
 */
#include "skw-helper/src/commands.h"

#include "skw-platform/src/json.h"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <cmath>

namespace skw::helper {

namespace {

// Null both when the member is absent and when it is not a string.
const boost::json::string* text_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  return value ? value->if_string() : nullptr;
}

// A non-negative whole number; written as floating point it must be integral and at most 2^53 - 1.
std::optional<std::uint64_t> approval_id(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  // A JSON integer can arrive as int64 or uint64 depending on its size; a negative int64 is
  // rejected.
  if (const auto* i = value->if_int64()) {
    if (*i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
  }
  if (const auto* u = value->if_uint64()) return *u;
  if (const auto* d = value->if_double()) {
    // For example, 7.0 gives 7, while 7.5, -1.0, NaN or a value above kMaxFloatId give nullopt.
    if (!std::isfinite(*d) || *d < 0 || *d > kMaxFloatId || std::trunc(*d) != *d) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

// Only "yes" and "all" approve; any other text, or a missing "result", denies, so a confirm with a
// valid id is always a command.
ApprovalAnswer answer_of(const boost::json::string* result) {
  if (result == nullptr) return ApprovalAnswer::kDeny;
  if (*result == "yes") return ApprovalAnswer::kOnce;
  if (*result == "all") return ApprovalAnswer::kTask;
  return ApprovalAnswer::kDeny;
}

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  auto parsed = json::parse_object(line);
  if (!parsed) return std::nullopt;
  const auto& object = *parsed;
  const auto* name = text_member(object, "cmd");
  if (name == nullptr) return std::nullopt;

  if (*name == "auth") {
    const auto* key = text_member(object, "apiKey");
    if (key == nullptr || key->empty()) return std::nullopt;
    return cmd::Auth{std::string(*key)};
  }
  if (*name == "connect") {
    const auto* folder = text_member(object, "folder");
    if (folder == nullptr) return std::nullopt;
    return cmd::Connect{std::string(*folder)};
  }
  if (*name == "disconnect") {
    const auto* folder = text_member(object, "folder");
    // Without a text folder the command is still valid; the loop then closes every folder.
    if (folder == nullptr) return cmd::Disconnect{};
    return cmd::Disconnect{std::string(*folder)};
  }
  if (*name == "confirm") {
    auto id = approval_id(object.if_contains("id"));
    if (!id) return std::nullopt;
    return cmd::Confirm{*id, answer_of(text_member(object, "result"))};
  }
  if (*name == "clearAutoApprove") return cmd::ClearAutoApprove{};
  if (*name == "browserControl") {
    const auto* user = object.if_contains("user");
    // Only a JSON true selects user control; a missing, false or non-boolean value gives false.
    return cmd::BrowserControl{user != nullptr && user->is_bool() && user->get_bool()};
  }
  if (*name == "browserStop") return cmd::BrowserStop{};
  if (*name == "quit") return cmd::Quit{};
  return std::nullopt;
}

}  // namespace skw::helper
