/*
 * Decodes a request object from JSON into BridgeMsg and encodes BridgeResult back, following
 * JavaScript's view of values. Falsy members count as absent and render as "0", "false", "null" or
 * "". A Reader wraps the request object and records the first member of a refused type. from_json
 * therefore reads every field but reports only the first offender in its reading order. Kind names
 * map both ways through one table, and results leave with their members sorted by key.
 */
#include "skw-bridge-core/src/msg.h"

#include "skw-platform/src/json.h"

#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace skw {

namespace {

struct KindEntry {
  std::string_view name;
  BridgeKind kind;
};

// One table serves both directions: read_kind looks names up and kind_name looks kinds up.
constexpr std::array<KindEntry, 13> kKinds{{
    {"exec", BridgeKind::Exec},
    {"read", BridgeKind::Read},
    {"write", BridgeKind::Write},
    {"list", BridgeKind::List},
    {"listAll", BridgeKind::ListAll},
    {"delete", BridgeKind::Delete},
    {"task_end", BridgeKind::TaskEnd},
    {"worktree", BridgeKind::Worktree},
    {"folders", BridgeKind::Folders},
    {"lsp_diagnostics", BridgeKind::LspDiagnostics},
    {"code_nav", BridgeKind::CodeNav},
    {"test_runner", BridgeKind::TestRunner},
    {"browser", BridgeKind::Browser},
}};

// Text used where JavaScript would print a missing member.
constexpr std::string_view kUndefined = "undefined";

bool is_number(const boost::json::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

// JavaScript truthiness of a JSON value.
bool falsy(const boost::json::value& v) {
  // Only null, false, zero (either sign for doubles) and the empty string are falsy; arrays and
  // objects, even empty ones, are truthy.
  switch (v.kind()) {
    case boost::json::kind::null:
      return true;
    case boost::json::kind::bool_:
      return !v.get_bool();
    case boost::json::kind::int64:
      return v.get_int64() == 0;
    case boost::json::kind::uint64:
      return v.get_uint64() == 0;
    case boost::json::kind::double_:
      return v.get_double() == 0.0;
    case boost::json::kind::string:
      return v.get_string().empty();
    case boost::json::kind::array:
    case boost::json::kind::object:
      return false;
  }
  return false;
}

// Reads one request object and remembers the first member of a refused type.
class Reader {
 public:
  // A null object, given when the request is not a JSON object, makes every member read as absent.
  explicit Reader(const boost::json::object* object) : object_(object) {}

  const boost::json::value* find(std::string_view name) const {
    return object_ == nullptr ? nullptr : object_->if_contains(name);
  }

  void refuse(std::string_view name) {
    // Later refusals are ignored, so the reported name depends on the order in which from_json
    // reads members.
    if (!bad_field_) bad_field_ = name;
  }

  // A non-empty text; falsy values are absent; a truthy non-text value is refused.
  std::optional<std::string> text(std::string_view name) {
    // E.g. "path": "" or 0 is absent, while "path": 5 is refused and also absent.
    const auto* v = find(name);
    if (v == nullptr || falsy(*v)) return std::nullopt;
    if (const auto* s = v->if_string()) return std::string(*s);
    refuse(name);
    return std::nullopt;
  }

  std::optional<std::string_view> bad_field() const { return bad_field_; }

 private:
  const boost::json::object* object_;
  std::optional<std::string_view> bad_field_;
};

void read_kind(const boost::json::value* v, BridgeMsg& msg) {
  msg.kind = BridgeKind::Unsupported;
  if (v == nullptr) {
    msg.kind_text = kUndefined;
  } else if (falsy(*v)) {
    // A falsy kind renders as JavaScript would stringify it: 0 gives "0", false gives "false", ""
    // gives "".
    msg.kind_text = js_falsy_text(v->kind());
  } else if (const auto* s = v->if_string()) {
    msg.kind_text = std::string(*s);
    auto it = std::find_if(kKinds.begin(), kKinds.end(),
                           [&](const KindEntry& e) { return e.name == msg.kind_text; });
    if (it != kKinds.end()) msg.kind = it->kind;
  } else {
    // A truthy non-text kind, such as an object, is kept as the JSON json::write_sorted writes,
    // and kind stays Unsupported.
    msg.kind_text = json::write_sorted(*v);
  }
}

std::string read_pattern(Reader& reader) {
  const auto* v = reader.find("pattern");
  // Unlike the other text members, an empty string is kept here and 0 or false becomes its text;
  // missing and null give an empty pattern.
  if (v == nullptr || v->is_null()) return {};
  if (const auto* s = v->if_string()) return std::string(*s);
  if (falsy(*v)) return std::string(js_falsy_text(v->kind()));
  reader.refuse("pattern");
  return {};
}

std::optional<double> read_max_results(Reader& reader) {
  const auto* v = reader.find("maxResults");
  // Zero is falsy, so "maxResults": 0 is treated as absent.
  if (v == nullptr || falsy(*v)) return std::nullopt;
  if (is_number(*v)) return v->to_number<double>();
  reader.refuse("maxResults");
  return std::nullopt;
}

std::vector<std::optional<std::string>> read_paths(Reader& reader) {
  std::vector<std::optional<std::string>> paths;
  const auto* v = reader.find("paths");
  // A paths member that is not an array is ignored, not refused.
  if (v == nullptr || !v->is_array()) return paths;
  const auto& array = v->get_array();
  // Entries past kMaxRequestPaths are dropped. Each kept entry keeps its slot, with nullopt where
  // it is not a non-empty text, so indices match the request.
  const std::size_t count = std::min(array.size(), kMaxRequestPaths);
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = array[i];
    if (const auto* s = entry.if_string(); s != nullptr && !s->empty()) {
      paths.emplace_back(std::string(*s));
      continue;
    }
    if (!falsy(entry)) reader.refuse("paths");
    paths.emplace_back(std::nullopt);
  }
  return paths;
}

std::string read_op_text(const boost::json::value* v) {
  if (v == nullptr) return std::string(kUndefined);
  // Unlike op, this keeps a display text even when op is missing or falsy.
  if (const auto* s = v->if_string(); s != nullptr && !s->empty()) return std::string(*s);
  return std::string(js_falsy_text(v->kind()));
}

std::optional<boost::json::value> copy_member(const Reader& reader, std::string_view name) {
  // The value is copied as it is, null included; only a missing member gives nullopt.
  if (const auto* v = reader.find(name)) return *v;
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(BridgeKind kind) {
  for (const auto& entry : kKinds) {
    if (entry.kind == kind) return entry.name;
  }
  // Unsupported has no table entry and falls back to this text.
  return "unsupported";
}

std::string_view js_falsy_text(boost::json::kind type) {
  switch (type) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "0";
    case boost::json::kind::bool_:
      return "false";
    case boost::json::kind::null:
      return "null";
    // Strings, arrays and objects give the empty text.
    default:
      return "";
  }
}

BridgeMsg BridgeMsg::from_json(const boost::json::value& value) {
  BridgeMsg msg;
  Reader reader(value.if_object());

  read_kind(reader.find("kind"), msg);
  msg.path = reader.text("path");
  msg.folder = reader.text("folder");
  msg.content_b64 = reader.text("contentB64");
  msg.command = reader.text("command");
  msg.op = reader.text("op");
  msg.task_id = reader.text("taskId");
  msg.pattern = read_pattern(reader);
  msg.glob = reader.text("glob");
  msg.max_results = read_max_results(reader);
  msg.paths = read_paths(reader);

  // reqId is taken only as text, even empty, and expiresAt only as a number; other types are
  // dropped without refusal.
  if (const auto* v = reader.find("reqId"); v != nullptr && v->is_string()) {
    msg.req_id = std::string(v->get_string());
  }
  if (const auto* v = reader.find("expiresAt"); v != nullptr && is_number(*v)) {
    msg.expires_at = v->to_number<double>();
  }
  msg.op_text = read_op_text(reader.find("op"));
  // A present ignoreCase sets the flag by truthiness; an absent one leaves the default.
  if (const auto* v = reader.find("ignoreCase")) msg.ignore_case = !falsy(*v);

  msg.actions = copy_member(reader, "actions");
  msg.site_policy = copy_member(reader, "sitePolicy");
  msg.approved_hosts = copy_member(reader, "approvedHosts");
  msg.approved_uploads = copy_member(reader, "approvedUploads");
  msg.bad_field = reader.bad_field();
  return msg;
}

BridgeResult BridgeResult::success() { return BridgeResult{}; }

BridgeResult BridgeResult::failure(std::string message) {
  BridgeResult result;
  result.ok = false;
  result.error = std::move(message);
  return result;
}

boost::json::object BridgeResult::to_json() const {
  boost::json::object out;
  out["ok"] = ok;
  if (content) out["content"] = *content;
  if (entries) {
    boost::json::array list;
    list.reserve(entries->size());
    for (const auto& entry : *entries) list.emplace_back(entry);
    out["entries"] = std::move(list);
  }
  if (error) out["error"] = *error;
  if (truncated) out["truncated"] = *truncated;
  if (timed_out) out["timedOut"] = *timed_out;
  // Any rejection other than Expired is written as "duplicate".
  if (rejected) out["rejected"] = *rejected == Rejection::Expired ? "expired" : "duplicate";
  if (stdout_text) out["stdout"] = *stdout_text;
  if (stderr_text) out["stderr"] = *stderr_text;
  if (worktree_rel) out["worktreeRel"] = *worktree_rel;
  if (branch) out["branch"] = *branch;
  if (exit_code) out["exitCode"] = static_cast<std::int64_t>(*exit_code);
  if (kept) out["kept"] = *kept;
  if (ignored_only) out["ignoredOnly"] = *ignored_only;
  if (tool_output) add_tool_output(out, *tool_output);
  if (user_control) out["userControl"] = *user_control;
  if (policy_block) out["policyBlock"] = *policy_block;
  return sorted_members(out);
}

boost::json::object sorted_members(const boost::json::object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  // Keys compare bytewise and are distinct within one object, so the order is total.
  // boost::json::object keeps insertion order, so e.g. ok, error, content leave as content, error,
  // ok.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->key()) < std::string_view(b->key());
  });
  boost::json::object out;
  out.reserve(members.size());
  for (const auto* member : members) out.emplace(member->key(), member->value());
  return out;
}

}  // namespace skw
