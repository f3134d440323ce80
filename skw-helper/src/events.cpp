/*
 * Builds the one-line JSON events for the companion. Each builder creates a Line, appends members
 * in the documented order and closes it with done(). Names and text values go through
 * json::append_quoted; numbers and booleans are written bare. An optional arg is left out when
 * absent, while an absent taskId is written as null.
 */
#include "skw-helper/src/events.h"

#include "skw-platform/src/json.h"

namespace skw::helper::events {

namespace {

// Builds one object member by member, in the order the members are added.
class Line {
 public:
  // Writing "ev" first makes it the first member of every event. The empty constructor serves the
  // resolve line, which has no ev.
  explicit Line(std::string_view ev) {
    out_ = "{\"ev\":";
    json::append_quoted(out_, ev);
  }
  Line() { out_ = "{"; }

  Line& text(std::string_view name, std::string_view value) {
    key(name);
    json::append_quoted(out_, value);
    return *this;
  }
  // An absent value still writes the member, as null, so the key is always present.
  Line& text_or_null(std::string_view name, std::optional<std::string_view> value) {
    if (value) return text(name, *value);
    key(name);
    out_ += "null";
    return *this;
  }
  Line& number(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  Line& boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
    return *this;
  }
  // The buffer is moved out, so a Line must not be used after done().
  std::string done() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key(std::string_view name) {
    // The buffer holds only "{" (size 1) until a member is written, so a size above 1 means a
    // comma is needed first.
    if (out_.size() > 1) out_.push_back(',');
    json::append_quoted(out_, name);
    out_.push_back(':');
  }
  std::string out_;
};

}  // namespace

std::string global_status(std::string_view text, std::string_view code, std::optional<std::string_view> arg) {
  Line line("status");
  line.text("text", text).text("code", code);
  // The arg member comes last and only when given: global_status("x","idle") gives
  // {"ev":"status","text":"x","code":"idle"}.
  if (arg) line.text("arg", *arg);
  return line.done();
}

std::string folder_status(std::string_view folder, std::string_view text, std::string_view code,
                          std::optional<std::string_view> arg) {
  Line line("status");
  line.text("folder", folder).text("text", text).text("code", code);
  if (arg) line.text("arg", *arg);
  return line.done();
}

std::string endpoints(std::string_view bridge_url, std::string_view web_url, bool discovered) {
  return Line("endpoints")
      .text("bridgeUrl", bridge_url)
      .text("webUrl", web_url)
      .boolean("discovered", discovered)
      .done();
}

// It has the same members as endpoints but no ev member, because it is the only output of resolve
// mode.
std::string resolve_line(std::string_view bridge_url, std::string_view web_url, bool discovered) {
  return Line()
      .text("bridgeUrl", bridge_url)
      .text("webUrl", web_url)
      .boolean("discovered", discovered)
      .done();
}

std::string connected(std::string_view folder) { return Line("connected").text("folder", folder).done(); }

std::string disconnected(std::string_view folder) {
  return Line("disconnected").text("folder", folder).done();
}

std::string auto_approve(std::uint64_t count) { return Line("autoApprove").number("count", count).done(); }

std::string approval_pending(std::string_view task_id, std::string_view tool_name, std::string_view folder) {
  return Line("approvalPending")
      .text("taskId", task_id)
      .text("toolName", tool_name)
      .text("folder", folder)
      .done();
}

std::string confirm(std::uint64_t id, std::string_view command, std::optional<std::string_view> task_id,
                    std::string_view base, std::string_view folder, bool sandbox) {
  return Line("confirm")
      .number("id", id)
      .text("command", command)
      .text_or_null("taskId", task_id)
      .text("base", base)
      .text("folder", folder)
      .boolean("sandbox", sandbox)
      .done();
}

std::string task_end(std::optional<std::string_view> task_id, std::string_view folder) {
  return Line("taskEnd").text_or_null("taskId", task_id).text("folder", folder).done();
}

std::string browser_control(bool user) { return Line("browserControl").boolean("user", user).done(); }

// The result is an object with only ev: {"ev":"browserStopped"}.
std::string browser_stopped() { return Line("browserStopped").done(); }

}  // namespace skw::helper::events
